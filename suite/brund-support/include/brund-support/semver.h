// Semantic Versioning 2.0.0 versions: parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brund {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::vector<std::string> build;        // ignored by precedence

    // MAJOR.MINOR.PATCH[-pre.release][+build.meta] exactly: no leading "v",
    // no white space, no leading zeros in numbers or numeric pre-release
    // identifiers, identifiers non-empty and of [0-9A-Za-z-]. Fails with a
    // short reason.
    static std::expected<SemVer, std::string> parse(std::string_view text);

    std::string to_string() const;

    // Precedence: numbers, then a version with a pre-release below the same
    // version without; pre-release identifiers compared one by one (numeric
    // ones as numbers and below alphanumeric ones), the longer list higher
    // when one is a prefix of the other. Build metadata does not count, so
    // two versions differing only in it compare equivalent.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace brund
