/*
 * Answers WebKit's custom scheme requests with responses from the web library. The page path looks
 * the request's URL up in the asset table; the asset path first turns the request into a web
 * request and adds the asking page's origin. Both end in finish, which picks a stream for the
 * body, copies status and headers into WebKit's response object and completes the request.
 * Ownership of body bytes and descriptors passes to the stream, because the response is gone once
 * finish returns.
 */
#include "scheme_handlers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "norv-shell/gobject_ptr.h"
#include "norv-shell/page_view.h"
#include "norv-web/page_scheme.h"

namespace norv::shell::detail {

namespace {

// "scheme://host[:port]" of a URL; empty when it has none.
std::string origin_of(std::string_view url) {
    std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    // The search starts behind "://", so those slashes do not end the origin. Without a later
    // delimiter the result is npos, and substr then takes the whole URL.
    std::size_t end = url.find_first_of("/?#", scheme + 3);
    return std::string(url.substr(0, end));
}

// The origin of the page that asked: its view's, else the embedded pages'.
std::string requesting_origin(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    std::string origin = uri ? origin_of(uri) : std::string();
    // A view that has no URL yet, or one without "://" such as about:blank, gives an empty origin
    // and falls back too.
    return origin.empty() ? std::string(page_origin) : origin;
}

// The string moves to the heap first and its pointer is read afterwards, so the bytes are wrapped
// without another copy. The stream holds its own reference to them, and the string is deleted when
// the last reference goes.
GInputStream* memory_stream(std::string bytes) {
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    return stream;
}

// A whole-file body is streamed from the open file; anything else (literal
// parts, ranges of at most a megabyte each) is gathered first.
GInputStream* body_stream(const web::WebResponse& response, bool& failed) {
    failed = false;
    if (response.body.size() == 1 && response.file) {
        if (const auto* slice = std::get_if<web::FileSlice>(&response.body.front())) {
            struct stat info {};
            // The descriptor stream reads to the end of the file and knows no length, so the slice
            // has to end there. In a 1000-byte file, offset 600 with length 400 is streamed;
            // offset 0 with length 400 is gathered instead.
            if (::fstat(response.file.get(), &info) == 0 &&
                slice->offset + slice->length == static_cast<std::uint64_t>(info.st_size)) {
                // The stream needs a descriptor of its own, as it may be read after the response
                // is destroyed. TRUE below makes the stream close it. The duplicate shares its
                // file position with the original.
                int fd = ::fcntl(response.file.get(), F_DUPFD_CLOEXEC, 0);
                if (fd >= 0 && ::lseek(fd, static_cast<off_t>(slice->offset), SEEK_SET) >= 0) {
                    return g_unix_input_stream_new(fd, TRUE);
                }
                if (fd >= 0) ::close(fd);
            }
        }
    }
    auto body = web::read_body(response);
    if (!body) {
        failed = true;
        return memory_stream({});
    }
    return memory_stream(std::move(*body));
}

void finish(WebKitURISchemeRequest* request, web::WebResponse response, const brund::Env& env) {
    bool failed = false;
    auto stream = adopt(body_stream(response, failed));
    if (failed) {
        env.log({brund::LogLevel::Error, "a served file could not be read", "",
                 webkit_uri_scheme_request_get_uri(request)});
        // The old headers describe a body that is not sent, so they go, and the length below
        // becomes 0 to match the empty stream.
        response.status = 500;
        response.headers.clear();
    }
    const auto length = failed ? 0 : static_cast<gint64>(response.body_length());
    auto answer = adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The type is also set through WebKit's own setter, besides staying in the header list.
        // Header names compare without regard to case.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
        }
    }
    // Takes the headers over.
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace

web::WebRequest web_request_of(WebKitURISchemeRequest* request) {
    web::WebRequest out;
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::size_t scheme = uri.find("://");
    std::string_view rest = scheme == std::string_view::npos ? uri : uri.substr(scheme + 3);
    std::size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    out.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                static_cast<web::Headers*>(data)->emplace_back(name, value);
            },
            &out.headers);
    }
    return out;
}

// serving.table is dereferenced unchecked and defaults to null, so it must be set before the first
// page request.
void answer_page_request(WebKitURISchemeRequest* request, const SchemeServing& serving) {
    web::PageServing page;
    page.policy = serving.policy;
    page.origin = std::string(page_origin);
    finish(request,
           web::serve_page(*serving.table, webkit_uri_scheme_request_get_uri(request), page, serving.env),
           serving.env);
}

void answer_asset_request(WebKitURISchemeRequest* request, const SchemeServing& serving) {
    web::AssetServing asset;
    asset.scope = serving.scope;
    asset.origin = requesting_origin(request);
    web::WebRequest asked = web_request_of(request);
    web::WebResponse response = web::serve_asset(asked, asset, serving.env);
    // What a page reads of a recording, request by request: a player that
    // fetches a whole long track shows up here.
    const std::optional<std::string_view> range = web::header_value(asked.headers, "Range");
    serving.env.log({brund::LogLevel::Debug,
                     fmt::format("asset served: {} {}, {} bytes", response.status, range.value_or("whole"),
                                 response.body_length()),
                     "", asked.path});
    // Refusals too, so that the page sees their status rather than a failed load.
    if (!response.header("Access-Control-Allow-Origin")) {
        response.headers.emplace_back("Access-Control-Allow-Origin", asset.origin);
    }
    finish(request, std::move(response), serving.env);
}

}  // namespace norv::shell::detail
