/*
 * Recognizes UUID text in several spellings and makes random version 4 UUIDs. The wider check
 * strips braces or a URN prefix and leaves the hyphenated core to the canonical check; new
 * identifiers are lower-case and hyphenated.
 */
#include "brund-support/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace brund {

namespace {

// Fills the whole buffer or ends the process, so callers have no error to handle. getrandom may
// deliver fewer bytes than asked, hence the loop; an interrupted call is simply repeated.
void fill_random(std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(data + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // An id that others may guess is worse than no program.
            std::fputs("getrandom failed; cannot make random identifiers\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Checks only the shape, 8-4-4-4-12 hex digits in either case. Version and variant are not looked
// at.
bool is_canonical_uuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) {
            return false;
        }
    }
    return true;
}

// The length picks the one form to test: 32 bare digits, 38 with braces, 45 with a 9-character
// prefix in any case, otherwise the canonical 36.
bool is_uuid_text(std::string_view text) {
    if (text.size() == 32) {
        for (char c : text) {
            if (!is_hex_digit(c)) return false;
        }
        return true;
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return is_canonical_uuid(text.substr(1, 36));
    }
    if (text.size() == 45) {
        constexpr std::string_view prefix = "urn:uuid:";
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = text[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != prefix[i]) return false;
        }
        return is_canonical_uuid(text.substr(9));
    }
    return is_canonical_uuid(text);
}

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes.data(), bytes.size());
    // Six bits are fixed and 122 stay random. A byte 0xAB becomes 0x4B here, and 0xFF becomes 0xBF
    // in the next step.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace brund
