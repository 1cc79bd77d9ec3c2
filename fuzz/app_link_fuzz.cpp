// Links and package arguments over any bytes. The parser gives a meeting
// with a non-empty UTF-8 uuid, the new-task view, or a package path without
// a zero byte whose file name has a package extension; the same text always
// gives the same answer, and a request arriving twice at once is taken once.
// The input is a flag byte (bit 0: with a base folder), then the text.
#include <chrono>
#include <string>

#include "brund-support/text.h"
#include "fuzz_check.h"
#include "norv-app/shell/app_links.h"

namespace {

bool has_package_name(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    const std::string name =
        brund::ascii_lower(separator == std::string::npos ? path : path.substr(separator + 1));
    return (name.ends_with(".norv.zip") && name.size() > 9) || (name.ends_with(".norv") && name.size() > 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool with_base = (data[0] & 1) != 0;
    const std::string text(norv::fuzz::as_text(data + 1, size - 1));
    std::optional<std::string_view> base;
    if (with_base) base = "/home/ana/work";
    const auto request = norv::parse_app_link(text, base);
    const auto again = norv::parse_app_link(text, base);
    FUZZ_CHECK(request == again, text);
    if (text.find('\0') != std::string::npos) FUZZ_CHECK(!request, text);
    if (!request) return 0;
    if (const auto* meeting = std::get_if<norv::OpenMeeting>(&*request)) {
        FUZZ_CHECK(!meeting->uuid.empty(), text);
        FUZZ_CHECK(brund::is_utf8(meeting->uuid), text);
    } else if (const auto* package = std::get_if<norv::OpenPackage>(&*request)) {
        FUZZ_CHECK(package->path.find('\0') == std::string::npos, text);
        FUZZ_CHECK(has_package_name(package->path), text + " -> " + package->path);
        FUZZ_CHECK(!package->path.ends_with('/') && !package->path.ends_with('\\'),
                   text + " -> " + package->path);
    }
    norv::RecentOpenRequests recent;
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    FUZZ_CHECK(norv::remember_open_request(recent, *request, now), text);
    FUZZ_CHECK(!norv::remember_open_request(recent, *request, now + std::chrono::seconds(2)), text);
    return 0;
}
