// Written by hand: no Debian package offers a C++ SemVer 2.0.0 parser, and the
// grammar is small.
#include "brund-support/semver.h"

#include <fmt/format.h>

#include <charconv>

namespace brund {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts 0 up to the largest 64-bit value: "0" passes, "01" is refused, and 18446744073709551616
// is too large. Since the digits are checked first, overflow is the one way from_chars can still
// fail.
std::expected<std::uint64_t, std::string> number(std::string_view s, std::string_view what) {
    if (s.empty()) return std::unexpected(fmt::format("empty {} version number", what));
    if (!is_digits(s)) return std::unexpected(fmt::format("invalid {} version number `{}`", what, s));
    if (s.size() > 1 && s[0] == '0')
        return std::unexpected(fmt::format("leading zero in {} version number", what));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::unexpected(fmt::format("{} version number too large", what));
    return value;
}

// Splits at dots and refuses empty parts, so "", "a..b" and "a." all fail; a trailing dot leads to
// one more round with an empty part. With numeric_rules set, "01" is refused while "0" and "0a"
// pass.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view s, bool numeric_rules,
                                                                 std::string_view what) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view part =
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return std::unexpected(fmt::format("empty identifier in {}", what));
        for (char c : part)
            if (!is_identifier_char(c))
                return std::unexpected(fmt::format("invalid character `{}` in {}", c, what));
        if (numeric_rules && is_digits(part) && part.size() > 1 && part[0] == '0')
            return std::unexpected(fmt::format("leading zero in numeric {} identifier", what));
        out.emplace_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Two numeric identifiers are compared as text, so their size has no limit: "9" sorts before "10"
// because it is shorter, and equal lengths compare digit by digit. This relies on the leading-zero
// check made during parsing.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = is_digits(a);
    bool b_num = is_digits(b);
    if (a_num && b_num) {
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
        return a.compare(b) <=> 0;
    }
    // A numeric identifier sorts before one with letters or hyphens, so "99" comes before "a".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    // Plain byte order, which puts upper case before lower case: "Beta" sorts before "beta".
    return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty version"));
    SemVer v;
    std::string_view core = text;
    // Build metadata is cut off before the search for a dash because it may contain one:
    // "1.0.0+a-b" has no pre-release. A second plus ends up inside the metadata and is refused
    // there as an invalid character.
    std::size_t plus = core.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(core.substr(plus + 1), false, "build metadata");
        if (!build) return std::unexpected(build.error());
        v.build = std::move(*build);
        core = core.substr(0, plus);
    }
    // The first dash starts the pre-release; later ones belong to its identifiers, as in
    // "1.0.0-x-y".
    std::size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(core.substr(dash + 1), true, "pre-release");
        if (!pre) return std::unexpected(pre.error());
        v.pre_release = std::move(*pre);
        core = core.substr(0, dash);
    }
    std::size_t first = core.find('.');
    std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos)
        return std::unexpected(fmt::format("unexpected end of input while parsing version `{}`", text));
    auto major = number(core.substr(0, first), "major");
    if (!major) return std::unexpected(major.error());
    auto minor = number(core.substr(first + 1, second - first - 1), "minor");
    if (!minor) return std::unexpected(minor.error());
    auto patch = number(core.substr(second + 1), "patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// For a value that came from parse this gives back the same text, since no accepted form has more
// than one spelling.
std::string SemVer::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += pre_release[i];
    }
    for (std::size_t i = 0; i < build.size(); ++i) {
        out += i == 0 ? '+' : '.';
        out += build[i];
    }
    return out;
}

// Build metadata takes no part, so 1.0.0+a and 1.0.0+b come out equal here.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // With equal core numbers, the version without a pre-release is the later one: 1.0.0-rc sorts
    // before 1.0.0.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // When the shared identifiers are all equal, the longer list wins: 1.0.0-alpha sorts before
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace brund
