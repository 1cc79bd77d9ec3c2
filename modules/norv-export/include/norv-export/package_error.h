// The one error of meeting packages: reading, unpacking, importing and
// writing them. Each kind has one text the user sees; the kinds that wrap
// another error show that error's own text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "brund-support/io_error.h"

namespace norv {

enum class PackageErrorKind {
    NotPackage,
    ManifestTooLarge,
    UnsupportedVersion,
    UnsafePath,
    Incomplete,
    NoStableIdentity,
    AlreadyExists,
    ArchiveTooLarge,
    Damaged,
    Io,
    Json,
    Other,
};

struct PackageImportError {
    PackageErrorKind kind = PackageErrorKind::NotPackage;
    // UnsupportedVersion: the version found.
    std::int64_t version = 0;
    // UnsafePath, Incomplete: the path; AlreadyExists: the path; Damaged: the
    // archive's text; Json, Other: the wrapped error's text.
    std::string detail;
    // Io only.
    brund::IoError io;

    static PackageImportError of(PackageErrorKind kind, std::string detail = {}) {
        return PackageImportError{kind, 0, std::move(detail), {}};
    }
    static PackageImportError io_error(brund::IoError error) {
        return PackageImportError{PackageErrorKind::Io, 0, {}, std::move(error)};
    }
};

template <class T>
using PackageResult = std::expected<T, PackageImportError>;

inline std::unexpected<PackageImportError> package_failure(PackageErrorKind kind, std::string detail = {}) {
    return std::unexpected(PackageImportError::of(kind, std::move(detail)));
}
inline std::unexpected<PackageImportError> package_io_failure(brund::IoError error) {
    return std::unexpected(PackageImportError::io_error(std::move(error)));
}

// An I/O step's result as a package result.
template <class T>
PackageResult<T> as_package(std::expected<T, brund::IoError> result) {
    if (!result) return package_io_failure(std::move(result).error());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

std::string package_error_message(const PackageImportError& error);

// Damaged, carrying the archive reader's or writer's text.
PackageImportError damaged_archive_error(std::string_view text);

// The components of a path a package may use: relative, "/" between
// components, none empty, "." or "..", none holding NUL, ":" or a
// backslash, no stem that names a reserved device (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9 in any case). Anything else is UnsafePath with the text.
PackageResult<std::vector<std::string>> safe_relative_path(std::string_view text);

}  // namespace norv
