// The tar reader over any bytes, as a stream: it ends or refuses, never
// crashes or hangs. An entry's name never holds a NUL byte, its data never
// yields more than its size, and the next header is never found inside the
// data of the entry before (its data is skipped whole, or the reading fails).
// The first byte chooses which entries' data is read rather than skipped.
#include <algorithm>
#include <array>
#include <string>

#include "fuzz_check.h"
#include "tar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned read_mask = data[0];
    std::string_view rest = norv::fuzz::as_text(data + 1, size - 1);
    std::uint64_t consumed = 0;
    norv::TarReader tar([&](std::span<char> out) -> std::expected<std::size_t, brund::IoError> {
        const std::size_t take = std::min(out.size(), rest.size());
        std::copy_n(rest.begin(), take, out.begin());
        rest.remove_prefix(take);
        consumed += take;
        return take;
    });

    std::uint64_t previous_size = 0;
    // Where the data of the entry before ends, padded; wide, so that no size
    // can make it wrap.
    using Wide = unsigned __int128;
    Wide data_end = 0;
    for (unsigned index = 0;; ++index) {
        auto next = tar.next();
        if (!next) {
            FUZZ_CHECK(!next.error().display_text().empty(), "a refusal says why");
            return 0;
        }
        if (!*next) return 0;
        const norv::TarEntry& entry = **next;
        FUZZ_CHECK(entry.path.find('\0') == std::string::npos, entry.path);
        FUZZ_CHECK(consumed % 512 == 0, std::to_string(consumed));
        FUZZ_CHECK(consumed >= data_end + 512, "header at " + std::to_string(consumed) +
                                                   " inside the data before, of " +
                                                   std::to_string(previous_size));
        const bool has_data =
            entry.is_regular_file() || (entry.type != '1' && entry.type != '2' && entry.type != '5');
        data_end = consumed + (has_data ? (Wide{entry.size} + 511) / 512 * 512 : 0);
        previous_size = entry.size;
        if (!(read_mask >> (index % 8) & 1)) continue;
        std::uint64_t got_total = 0;
        std::array<char, 4096> buffer;
        for (;;) {
            auto got = tar.read(buffer);
            if (!got) return 0;
            if (*got == 0) break;
            got_total += *got;
        }
        FUZZ_CHECK(got_total == (has_data ? entry.size : 0), entry.path);
    }
}
