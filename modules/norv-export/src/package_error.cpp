/*
 * Turns package failures into readable messages and decides which slash-separated paths a package
 * may use. safe_relative_path splits a path at each slash and puts every part through
 * safe_component, which also rules out device names; the first bad part fails the whole path.
 * Nothing here touches the disk, so links and missing files are a matter for the callers.
 */
#include "norv-export/package_error.h"

#include <fmt/format.h>

namespace norv {

std::string package_error_message(const PackageImportError& error) {
    switch (error.kind) {
        case PackageErrorKind::NotPackage:
            return "This is not a valid Norv meeting.";
        case PackageErrorKind::ManifestTooLarge:
            return "The Norv meeting manifest is too large.";
        case PackageErrorKind::UnsupportedVersion:
            return fmt::format("This Norv meeting uses unsupported format version {}.", error.version);
        case PackageErrorKind::UnsafePath:
            return "The Norv meeting contains an unsafe file path.";
        case PackageErrorKind::Incomplete:
            return "The Norv meeting is incomplete.";
        case PackageErrorKind::NoStableIdentity:
            return "The meeting has no stable identity yet.";
        case PackageErrorKind::AlreadyExists:
            return fmt::format("Something already exists at {}.", error.detail);
        case PackageErrorKind::ArchiveTooLarge:
            return "The Norv meeting archive is too large.";
        case PackageErrorKind::Damaged:
            return fmt::format("The Norv meeting archive is damaged: {}", error.detail);
        case PackageErrorKind::Io:
            return error.io.message();
        case PackageErrorKind::Json:
        case PackageErrorKind::Other:
            return error.detail;
    }
    // Reached when kind matches none of the cases above, so the function returns a value on every
    // path.
    return error.detail;
}

PackageImportError damaged_archive_error(std::string_view text) {
    return PackageImportError::of(PackageErrorKind::Damaged, std::string(text));
}

namespace {

// Compares the part before the first dot, upper-cased for ASCII only, with the device names
// Windows reserves. So "nul.tar.gz" is caught as NUL, while "COM0" and "COM10" pass, because the
// digit must be 1 to 9 and the stem exactly four characters long.
bool reserved_device_stem(std::string_view component) {
    std::string stem(component.substr(0, component.find('.')));
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

bool safe_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return false;
    // The explicit length 3 keeps the zero byte in the search set; a view built from the bare
    // literal would end before it.
    if (component.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
    return !reserved_device_stem(component);
}

}  // namespace

PackageResult<std::vector<std::string>> safe_relative_path(std::string_view text) {
    if (text.starts_with('/')) return package_failure(PackageErrorKind::UnsafePath, std::string(text));
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::string_view component =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty part fails too, so "", "a//b" and "a/" are all refused. The error carries the
        // full text, not just the bad part.
        if (!safe_component(component))
            return package_failure(PackageErrorKind::UnsafePath, std::string(text));
        components.emplace_back(component);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return components;
}

}  // namespace norv
