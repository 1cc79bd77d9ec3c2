#include "tar_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tar_bytes.h"

namespace norv {
namespace {

using namespace norv::test;

TarReader::Source memory_source(std::string_view& bytes) {
    return [&bytes](std::span<char> out) -> std::expected<std::size_t, brund::IoError> {
        const std::size_t take = std::min(out.size(), bytes.size());
        std::copy_n(bytes.begin(), take, out.begin());
        bytes.remove_prefix(take);
        return take;
    };
}

// Every entry as "path=data;" (data only where `read_data`, else skipped by
// the next call), then "end" or "error: <text>".
std::string dump(const std::string& archive, bool read_data = true) {
    std::string_view bytes = archive;
    TarReader tar(memory_source(bytes));
    std::string shown;
    for (;;) {
        auto next = tar.next();
        if (!next) return shown + "error: " + next.error().display_text();
        if (!*next) return shown + "end";
        shown += (*next)->path + "=";
        if (!read_data) {
            shown += "?;";
            continue;
        }
        std::array<char, 3> buffer;  // small, so that data comes in pieces
        for (;;) {
            auto got = tar.read(buffer);
            if (!got) return shown + "error: " + got.error().display_text();
            if (*got == 0) break;
            shown.append(buffer.data(), *got);
        }
        shown += ";";
    }
}

TEST(TarReader, ReadsEveryHeaderKindAndSkipsWhatIsNotRead) {
    const std::string long_name = std::string(120, 'l') + "/model.onnx";
    const std::string archive =
        tar_entry("top/a.txt", "alpha") + tar_pax("path", "top/from-pax.txt") +
        tar_entry("top/ignored", "pax") + tar_entry("././@LongLink", long_name + '\0', 'L') +
        tar_entry("top/truncated", "gnu") + tar_header("top/b256", '0', tar_base256_size(4)) +
        tar_blocks("b256") + tar_entry("top/folder/", "", '5') +
        tar_entry("top/big", std::string(1500, 'x')) + tar_entry("top/last", "z") + tar_end();

    EXPECT_EQ(dump(archive), "top/a.txt=alpha;top/from-pax.txt=pax;" + long_name +
                                 "=gnu;top/b256=b256;top/folder/=;top/big=" + std::string(1500, 'x') +
                                 ";top/last=z;end");
    EXPECT_EQ(dump(archive, false), "top/a.txt=?;top/from-pax.txt=?;" + long_name +
                                        "=?;top/b256=?;top/folder/=?;top/big=?;top/last=?;end");
}

// An entry whose size, rounded up to whole blocks, does not fit the skip
// must not let its data be read as further headers.
TEST(TarReader, RefusesSizesTheSkipCannotRepresent) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::string size_field;
    };
    const Case cases[] = {
        {"2^64 - 1", tar_base256_size(max)},
        {"2^64 - 511", tar_base256_size(max - 510)},
        {"2^64 - 512", tar_base256_size(max - 511)},
        {"2^63", tar_base256_size(std::uint64_t{1} << 63)},
        {"negative", tar_base256_size(max, 0xff)},
        {"more than remains", tar_base256_size(std::uint64_t{1} << 40)},
        {"octal, more than remains", tar_octal_size(077777777777)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive =
            tar_header("m/carrier", '0', c.size_field) + tar_entry("m/smuggled", "EVIL!") + tar_end();
        const std::string skipped = dump(archive, false);
        EXPECT_EQ(skipped.find("smuggled"), std::string::npos) << skipped;
        EXPECT_NE(skipped.find("error: "), std::string::npos) << skipped;
        // Read as data, the rest of the archive is data and the entry ends early.
        const std::string read = dump(archive, true);
        EXPECT_NE(read.find("error: "), std::string::npos) << read.substr(0, 40);
    }
}

// The name an entry is checked by must be the name it is written under, and
// a NUL byte would end the written one early.
TEST(TarReader, RefusesNamesHoldingNul) {
    const std::string data = tar_entry("m/ignored", "HELLO") + tar_end();
    struct Case {
        const char* name;
        std::string archive;
        std::string shown;
    };
    const Case cases[] = {
        {"pax path", tar_pax("path", std::string("m/model.onnx\0.txt", 17)) + data,
         "error: tar: entry name holds a NUL byte"},
        {"long name", tar_entry("././@LongLink", std::string("m/model.onnx\0.txt\0", 18), 'L') + data,
         "error: tar: entry name holds a NUL byte"},
        // A long name ends in NULs; those are no part of it.
        {"long name padded", tar_entry("././@LongLink", std::string("m/model.onnx\0\0", 14), 'L') + data,
         "m/model.onnx=HELLO;end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(c.archive), c.shown);
    }
}

}  // namespace
}  // namespace norv
