// The MP4 box check over any bytes, held in memory as a file: a walker
// message or success, never a crash, a hang or a read beyond the file. The
// check by path agrees with the walker, and the quick mdat test never fails
// on what the walker accepts or refuses.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "brund-support/fd_io.h"
#include "brund-support/unique_fd.h"
#include "fuzz_check.h"
#include "m4a_internal.h"
#include "norv-asr/m4a.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brund::UniqueFd file(::memfd_create("mp4", MFD_CLOEXEC));
    if (!file || !brund::write_all(file.get(), norv::fuzz::as_text(data, size))) return 0;
    const auto walked = norv::mp4_check_boxes(file.get(), size);
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());
    const auto checked = norv::m4a_check(path);
    FUZZ_CHECK(walked.has_value() == checked.has_value(),
               walked ? std::string("walker passed") : walked.error());
    if (!walked) {
        FUZZ_CHECK(!walked.error().empty(), "a refusal says why");
        FUZZ_CHECK(checked.error().message().find(walked.error()) != std::string::npos,
                   checked.error().message());
    }
    (void)norv::m4a_has_audio_data(path);
    return 0;
}
