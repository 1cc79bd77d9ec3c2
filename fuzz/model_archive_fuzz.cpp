// Model archive extraction over any tar bytes (compressed here with bzip2,
// so that the tar reader and the writing see them, not the decompressor's
// refusals), into a temporary destination that already holds a link to a
// folder outside it. Success or a refusal, never a crash; nothing lands
// outside the destination or through the link, only regular files and
// folders are made, and no name written holds a backslash (one separates
// folders). With the first byte odd, only a few names are wanted.
#include <bzlib.h>
#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "brund-support/fd_io.h"
#include "brund-support/unique_fd.h"
#include "fuzz_check.h"
#include "fuzz_folder.h"
#include "norv-asr/model_archive.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_below(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(fs::relative(it->path(), folder).string());
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool some_wanted = data[0] & 1;
    std::string tar(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string compressed(tar.size() + tar.size() / 100 + 600, '\0');
    auto compressed_size = static_cast<unsigned>(compressed.size());
    if (BZ2_bzBuffToBuffCompress(compressed.data(), &compressed_size, tar.data(),
                                 static_cast<unsigned>(tar.size()), 1, 0, 0) != BZ_OK) {
        return 0;
    }
    compressed.resize(compressed_size);

    const fs::path root = norv::fuzz::work_folder("model-archive-fuzz");
    std::error_code ec;
    norv::fuzz::empty_work_folder(root);
    const fs::path archive = root / "model.tar.bz2";
    const fs::path destination = root / "destination";
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    fs::create_directories(destination);
    fs::create_directory_symlink(outside, destination / "link");
    {
        brund::UniqueFd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out || !brund::write_all(out.get(), compressed)) std::abort();
    }

    const std::vector<std::string> wanted = some_wanted
                                                ? std::vector<std::string>{"model.onnx", "a/b.onnx", "link/x"}
                                                : std::vector<std::string>{};
    const auto result = norv::extract_model_archive(archive, destination, "m", wanted);
    if (!result) FUZZ_CHECK(!result.error().message().empty(), "a refusal says why");

    const std::vector<std::string> beside = names_below(root);
    for (const std::string& name : beside) {
        FUZZ_CHECK(name == "model.tar.bz2" || name == "outside" || name == "destination" ||
                       name.starts_with("destination/"),
                   "written outside the destination: " + name);
    }
    FUZZ_CHECK(fs::is_empty(outside), "written through the link: " + names_below(outside).front());
    for (const std::string& name : names_below(destination)) {
        const fs::path path = destination / name;
        const auto status = fs::symlink_status(path, ec);
        FUZZ_CHECK(name == "link" || fs::is_regular_file(status) || fs::is_directory(status),
                   "made: " + name);
        FUZZ_CHECK(name.find('\\') == std::string::npos, "a backslash in a written name: " + name);
        if (some_wanted && fs::is_regular_file(status))
            FUZZ_CHECK(name == "model.onnx" || name == "a/b.onnx", "not wanted: " + name);
    }
    return 0;
}
