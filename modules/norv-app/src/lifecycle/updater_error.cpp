/*
 * Produces the text shown for an updater error, including the HTTP status text of a failed
 * download. An error carries a kind and up to two strings, and one switch over the kind decides
 * whether those strings are the whole message, are placed in a sentence or are left out. A failed
 * download is prepared earlier: its status number is turned into text when the error is made, so
 * the switch only has to insert it.
 */
#include "norv-app/lifecycle/updater_error.h"

#include <fmt/format.h>

namespace norv::updater {

namespace {

// Returns an empty view for a status without an entry, which status_with_reason takes as the sign
// to print the number alone. The views point at string literals, so they stay valid after the
// call.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

}  // namespace

// 404 gives "404 Not Found", while 599 has no phrase and gives "599" without a trailing space.
std::string status_with_reason(long status) {
    const std::string_view reason = reason_phrase(status);
    if (reason.empty()) return std::to_string(status);
    return fmt::format("{} {}", status, reason);
}

// The number itself is not kept in the error; afterwards it exists only inside the detail text.
UpdaterError UpdaterError::download_failed(long status) {
    return of(Kind::DownloadFailed, status_with_reason(status));
}

// Forwards to the free function, so both ways of asking give the same text.
std::string UpdaterError::message() const {
    return updater_error_text(*this);
}

// The meaning of detail depends on the kind: a finished message, a platform name, a status, a
// signature, a version or a path. Code that creates an error must fill it to suit the case below,
// since nothing here checks that it is set.
std::string updater_error_text(const UpdaterError& error) {
    using Kind = UpdaterError::Kind;
    const std::string& d = error.detail;
    // The switch has no default, which lets a compiler that warns about unhandled enumerators
    // point out a new kind that has no text yet.
    switch (error.kind) {
        case Kind::NoEndpoints:
            return "Updater does not have any endpoints set.";
        case Kind::FileSystem:
        case Kind::ManifestError:
        case Kind::UrlInvalid:
        case Kind::HttpClient:
        case Kind::SignatureInvalid:
        case Kind::Base64Invalid:
        case Kind::ShellError:
            // These kinds arrive with their complete message in detail, so it is passed on without
            // a prefix; an empty detail would give an empty message.
            return d;
        case Kind::NoRelease:
            return "Could not fetch a valid release JSON from the remote";
        case Kind::PlatformMissing:
            return fmt::format("the platform `{}` was not found in the response `platforms` object", d);
        case Kind::PlatformsMissing:
            // Here detail stands for several platforms at once, already joined into one string by
            // whoever made the error.
            return fmt::format(
                "None of the fallback platforms `{}` were found in the response `platforms` object", d);
        case Kind::DownloadFailed:
            // The backticks are part of the message: status 503 gives "`Download request failed
            // with status: 503 Service Unavailable`".
            return fmt::format("`Download request failed with status: {}`", d);
        case Kind::SignatureText:
            // The whole signature text goes into the message, so its length follows that of the
            // signature.
            return fmt::format(
                "The signature {} could not be decoded, please check if it is a valid base64 string. The "
                "signature must be the contents of the `.sig` file generated by the Vessa bundler, as a "
                "string.",
                d);
        case Kind::SignedVersionDiffers:
            // The order of the arguments matters: detail holds the version that was signed and
            // second the version the endpoint announced. This is the only kind that reads second.
            return fmt::format(
                "The update was signed for version {} but the update endpoint announced version {}. The "
                "endpoint response may have been tampered with to force installing a different release.",
                d, error.second);
        case Kind::SignedVersionMissing:
            return "The update signature does not specify the version it was signed for, which "
                   "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
                   "`requireSignedVersion`.";
        case Kind::TempDirElsewhere:
            return "temp directory is not on the same mount point as the app";
        case Kind::PreviousAppLeft:
            // The path is the user's way back to the previous app, so this kind needs detail to be
            // filled.
            return fmt::format(
                "failed to install the update and to restore the previous app, which was left at {}", d);
        case Kind::AppImageNotInArchive:
            return "binary for the current target not found in the archive";
        case Kind::NoTempDir:
            return "failed to create temporary directory";
        case Kind::PackageNotInstalled:
            return "Failed to install package";
        case Kind::BadPackageFormat:
            return "invalid updater binary format";
        case Kind::BadHeaderValue:
            return "failed to parse header value";
        case Kind::BadHeaderName:
            return "invalid HTTP header name";
        case Kind::DateFormat:
            return "Failed to format date";
        case Kind::InsecureEndpoint:
            return "The configured updater endpoint must use a secure protocol like `https`.";
    }
    // Reached only when kind holds a value that none of the cases names; the detail is then the
    // best text there is.
    return d;
}

}  // namespace norv::updater
