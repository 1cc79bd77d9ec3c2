// The one error of every updater operation: building an updater, choosing
// this build's entry of a release, the check, the download, the signature
// check and the installation. Its message() is the text a page or the
// program's own update commands show, without a prefix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "brund-json/parse_error.h"

namespace norv::updater {

struct UpdaterError {
    enum class Kind {
        NoEndpoints,
        FileSystem,     // the operating system's message
        ManifestError,  // the JSON reader's message, with its position when it has one
        NoRelease,
        UrlInvalid,            // the URL parser's message
        HttpClient,            // the HTTP client's message
        PlatformMissing,       // the target name
        PlatformsMissing,      // the candidate list, as written by candidate_list_text
        DownloadFailed,        // the status with its reason phrase, e.g. "404 Not Found"
        SignatureInvalid,      // the signature verifier's message
        Base64Invalid,         // the base64 decoder's message
        SignatureText,         // the signature text that did not decode
        SignedVersionDiffers,  // the signed version, then the announced one
        SignedVersionMissing,
        TempDirElsewhere,
        PreviousAppLeft,  // the path of the kept previous AppImage
        AppImageNotInArchive,
        NoTempDir,
        PackageNotInstalled,
        BadPackageFormat,
        BadHeaderValue,
        BadHeaderName,
        DateFormat,
        InsecureEndpoint,
        ShellError,  // the window shell's message
    };

    Kind kind = Kind::NoRelease;
    // The value of the text's placeholder, or the wrapped message itself.
    std::string detail{};
    // The second placeholder (SignedVersionDiffers: the announced version).
    std::string second{};

    // The display text; never fails.
    std::string message() const;

    static UpdaterError of(Kind kind, std::string detail = {}, std::string second = {}) {
        return UpdaterError{kind, std::move(detail), std::move(second)};
    }
    static UpdaterError file_system(const std::error_code& error) {
        return of(Kind::FileSystem, error.message());
    }
    static UpdaterError manifest(const brund::json::ParseError& error) {
        return of(Kind::ManifestError, error.message());
    }
    // "Download request failed with status: 404 Not Found" in back-quotes.
    static UpdaterError download_failed(long status);
    // The shell's text for a resource id no page holds.
    static UpdaterError invalid_resource(std::uint32_t rid) {
        return of(Kind::ShellError, "The resource id " + std::to_string(rid) + " is invalid.");
    }

    friend bool operator==(const UpdaterError&, const UpdaterError&) = default;
};

std::string updater_error_text(const UpdaterError& error);

// "404 Not Found": the number and the standard reason phrase (the number
// alone for a status without one).
std::string status_with_reason(long status);

}  // namespace norv::updater
