/*
 * Recognises M4A files by name and checks their MP4 box structure without decoding any audio.
 * m4a_check opens the file and passes the descriptor to mp4_check_boxes, where Walker descends
 * recursively through the boxes and stops at the first error, which comes back as text naming the
 * file. m4a_has_audio_data is a separate, shallower scan that looks only at top-level boxes and
 * answers yes or no.
 */
#include "norv-asr/m4a.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "brund-support/fd_io.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "m4a_internal.h"

namespace norv {

namespace fs = std::filesystem;

bool is_m4a_path(const fs::path& path) {
    const fs::path name = path.filename();
    const std::string& text = name.native();
    if (text.empty() || text == "." || text == "..") {
        return false;
    }
    const auto dot = text.rfind('.');
    // The extension must be three characters long and follow a non-empty stem: "a.M4A" passes,
    // while ".m4a" has its dot at position 0 and is refused.
    if (dot == std::string::npos || dot == 0 || text.size() - dot - 1 != 3) {
        return false;
    }
    std::string extension = text.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == "m4a";
}

std::string path_display_string(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty()) {
        return "the track";
    }
    return brund::to_valid_utf8(name.native());
}

namespace {

using Walk = std::expected<void, std::string>;

// Bounds the recursion between boxes and box: a range at depth 16 is still walked, one at depth 17
// is an error.
constexpr int max_depth = 16;
constexpr std::size_t stsz_block_bytes = 65'536;

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const unsigned char* p) {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

// Type bytes come from the file and end up in error messages, so anything outside printable ASCII
// becomes '?'.
std::string type_text(const unsigned char* p) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
    return out;
}

// Borrows the descriptor, which the caller must keep open during the walk. Control alternates
// between boxes, which steps through siblings, and box, which picks the check for one type or
// descends into its children.
class Walker {
public:
    Walker(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}

    Walk read(std::uint64_t offset, void* out, std::size_t size) {
        auto got = brund::read_full_at(fd_, std::span<char>(static_cast<char*>(out), size), offset);
        if (!got) {
            return std::unexpected(got.error().text);
        }
        // A short read is an error, so after success the whole buffer is filled and callers can
        // parse it without checking a length.
        if (*got < size) {
            return std::unexpected(std::string("unexpected end of file"));
        }
        return {};
    }

    Walk boxes(std::uint64_t start, std::uint64_t end, int depth, bool metadata_list) {
        if (depth > max_depth) {
            return std::unexpected(std::string("boxes nested too deep"));
        }
        std::uint64_t offset = start;
        // Testing end >= 8 first keeps the unsigned end - 8 from wrapping. Fewer than 8 bytes left
        // over cannot hold a header and are ignored, so an empty range succeeds.
        while (end >= 8 && offset <= end - 8) {
            unsigned char head[16];
            if (auto r = read(offset, head, 8); !r) return r;
            const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
            std::uint64_t size = be32(head);
            std::uint64_t header = 8;
            // Size 0 means the box runs to the end of its parent; size 1 means the real size
            // follows as 64 bits, making the header 16 bytes long.
            if (size == 0) {
                size = end - offset;
            } else if (size == 1) {
                if (depth > 0) {
                    return std::unexpected(std::string("64-bit box size inside the header"));
                }
                if (auto r = read(offset + 8, head + 8, 8); !r) return r;
                size = be64(head + 8);
                header = 16;
            }
            // Comparing with end - offset avoids computing offset + size before the size is known
            // to fit. The lower bound matters too: each box advances offset by at least 8, so the
            // loop must end.
            if (size < header || size > end - offset) {
                return std::unexpected("box " + type_text(head + 4) + " overruns its parent");
            }
            const std::uint64_t payload_start = offset + header;
            const std::uint64_t box_end = offset + size;
            const std::uint64_t payload = size - header;
            if (auto r = box(type, head + 4, payload_start, payload, box_end, depth, metadata_list); !r)
                return r;
            offset = box_end;
        }
        return {};
    }

private:
    Walk box(std::string_view type, const unsigned char* type_bytes, std::uint64_t payload_start,
             std::uint64_t payload, std::uint64_t box_end, int depth, bool metadata_list) {
        // Children of ilst are entered whatever their type. The flag is dropped one level down, so
        // their own children are judged by type again.
        if (metadata_list) {
            return boxes(payload_start, box_end, depth + 1, false);
        }
        static constexpr std::array<std::string_view, 8> containers{"moov", "trak", "mdia", "minf",
                                                                    "dinf", "stbl", "edts", "udta"};
        for (std::string_view c : containers) {
            if (type == c) return boxes(payload_start, box_end, depth + 1, false);
        }
        // Steps over the fixed fields that precede child boxes in these types. A payload shorter
        // than those fields is accepted as having no children.
        const auto after = [&](std::uint64_t skip) -> Walk {
            return payload >= skip ? boxes(payload_start + skip, box_end, depth + 1, false) : Walk{};
        };
        if (type == "meta") return after(4);
        if (type == "stsd") return after(8);
        if (type == "mp4a" || type == "enca") return after(28);
        if (type == "ilst") return boxes(payload_start, box_end, depth + 1, true);
        if (type == "mvex" || type == "moof" || type == "mfra" || type == "traf") {
            return std::unexpected(std::string("fragmented MP4 is not supported"));
        }
        if (type == "mdhd") return mdhd(payload_start, payload);
        // For each table, the bytes ahead of the first entry and the bytes per entry. An stsc with
        // 10 entries therefore needs 8 + 12 * 10 = 128 payload bytes.
        struct Table {
            std::string_view type;
            std::uint64_t before;
            std::uint64_t entry;
        };
        static constexpr std::array<Table, 6> tables{Table{"stts", 8, 8},  Table{"ctts", 8, 8},
                                                     Table{"stsc", 8, 12}, Table{"stco", 8, 4},
                                                     Table{"co64", 8, 8},  Table{"stss", 8, 4}};
        for (const Table& t : tables) {
            if (type == t.type) return sample_table(type_bytes, payload_start, payload, t.before, t.entry);
        }
        if (type == "stsz") return stsz(payload_start, payload);
        // Other types pass without a look inside; boxes has already checked that they fit their
        // parent.
        return {};
    }

    Walk mdhd(std::uint64_t start, std::uint64_t payload) {
        if (payload < 24) {
            return std::unexpected(std::string("mdhd too short"));
        }
        unsigned char word[4];
        if (auto r = read(start, word, 4); !r) return r;
        // Version 1 stores its two times in 64 bits each, which moves the timescale from byte 12
        // to byte 20. The 24-byte minimum covers both layouts.
        const std::uint64_t times = word[0] == 1 ? 16 : 8;
        if (auto r = read(start + 4 + times, word, 4); !r) return r;
        if (be32(word) == 0) {
            return std::unexpected(std::string("timescale 0"));
        }
        return {};
    }

    Walk entries_fit(const unsigned char* type_bytes, std::uint64_t payload, std::uint64_t before,
                     std::uint64_t entry, std::uint64_t count) {
        // The first test protects the subtraction from wrapping. Counts are 32-bit and entries at
        // most 12 bytes, so the product fits in 64 bits. With 24 payload bytes, 8 before and 8 per
        // entry, two entries fit and a count of 3 fails.
        if (payload < before || entry * count > payload - before) {
            return std::unexpected(type_text(type_bytes) + " claims more entries than it holds");
        }
        return {};
    }

    Walk sample_table(const unsigned char* type_bytes, std::uint64_t start, std::uint64_t payload,
                      std::uint64_t before, std::uint64_t entry) {
        // The count cannot be read from so short a payload; passing 0 is enough, since entries_fit
        // fails on the length alone.
        if (payload < before) return entries_fit(type_bytes, payload, before, entry, 0);
        unsigned char fields[8];
        if (auto r = read(start, fields, 8); !r) return r;
        return entries_fit(type_bytes, payload, before, entry, be32(fields + 4));
    }

    Walk stsz(std::uint64_t start, std::uint64_t payload) {
        static constexpr unsigned char type[4] = {'s', 't', 's', 'z'};
        if (payload < 12) return entries_fit(type, payload, 12, 4, 0);
        unsigned char fields[12];
        if (auto r = read(start, fields, 12); !r) return r;
        const std::uint64_t constant = be32(fields + 4);
        const std::uint64_t count = be32(fields + 8);
        // A non-zero constant size applies to all samples and no table follows, so an entry width
        // of 0 lets any count through here.
        if (auto r = entries_fit(type, payload, 12, constant == 0 ? 4 : 0, count); !r) return r;
        if (constant != 0) {
            if (constant * count > file_size_) {
                return std::unexpected(std::string("stsz sample size larger than the file"));
            }
            return {};
        }
        // Reads at most 65,536 bytes, or 16,384 entries, at a time, so memory stays bounded
        // however large the count. A count of 0 gives an empty block and skips the loop.
        std::vector<unsigned char> block(std::min<std::uint64_t>(count * 4, stsz_block_bytes));
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t n = std::min<std::uint64_t>(count - done, stsz_block_bytes / 4);
            if (auto r = read(start + 12 + done * 4, block.data(), n * 4); !r) return r;
            for (std::uint64_t i = 0; i < n; ++i) {
                if (be32(block.data() + 4 * i) > file_size_) {
                    return std::unexpected(std::string("stsz entry larger than the file"));
                }
            }
            done += n;
        }
        return {};
    }

    int fd_;
    std::uint64_t file_size_;
};

std::string aac_error_text(const fs::path& path, std::string_view reason) {
    return path_display_string(path) + " could not be decoded as AAC audio (" + std::string(reason) + ")";
}

std::string system_text(int code) {
    return std::system_category().message(code);
}

}  // namespace

// The walk starts at depth 0, the one level where 64-bit box sizes are accepted.
std::expected<void, std::string> mp4_check_boxes(int fd, std::uint64_t file_size) {
    Walker walker(fd, file_size);
    return walker.boxes(0, file_size, 0, false);
}

std::expected<void, AsrError> m4a_check(const fs::path& path) {
    struct stat st {};
    // c_str() would end at an embedded NUL and the system calls would see a different, shorter
    // path, so this must come before stat and open.
    if (path.native().find('\0') != std::string::npos) {
        return std::unexpected(AsrError::audio(aac_error_text(path, system_text(EINVAL))));
    }
    if (::stat(path.c_str(), &st) != 0) {
        return std::unexpected(AsrError::audio(aac_error_text(path, system_text(errno))));
    }
    brund::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::unexpected(AsrError::audio(aac_error_text(path, system_text(errno))));
    }
    if (auto walked = mp4_check_boxes(file.get(), static_cast<std::uint64_t>(st.st_size)); !walked) {
        return std::unexpected(AsrError::audio(aac_error_text(path, walked.error())));
    }
    return {};
}

// The first mdat decides the answer. Failure to open or read, a malformed size, or no mdat within
// the first 64 top-level boxes all give false.
bool m4a_has_audio_data(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return false;
    brund::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0) return false;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t offset = 0;
    for (int index = 0; index < 64; ++index) {
        if (file_size < 8 || offset > file_size - 8) return false;
        unsigned char head[16];
        auto got = brund::read_full_at(file.get(), std::span<char>(reinterpret_cast<char*>(head), 8), offset);
        if (!got || *got < 8) return false;
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        std::uint64_t size = be32(head);
        std::uint64_t header = 8;
        if (size == 0) {
            size = file_size - offset;
        } else if (size == 1) {
            auto large = brund::read_full_at(
                file.get(), std::span<char>(reinterpret_cast<char*>(head + 8), 8), offset + 8);
            if (!large || *large < 8) return false;
            size = be64(head + 8);
            header = 16;
        }
        if (size < header) return false;
        if (index == 0 && type != "ftyp") return false;
        if (type == "mdat") {
            // The claimed size may reach past the end of the file, so only bytes present count.
            // With 100 bytes left and a claim of 5000, 100 > 8 gives true; a bare 8-byte header
            // gives false.
            return std::min(size, file_size - offset) > header;
        }
        // Sizes are not held to the file length here, so the sum could wrap back to an earlier
        // offset. One that merely passes the end is caught at the top of the next round.
        if (size > UINT64_MAX - offset) return false;
        offset += size;
    }
    return false;
}

}  // namespace norv
