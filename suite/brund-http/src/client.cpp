/*
 * Runs one HTTP request as a loop of separate libcurl transfers, one for each redirect hop, and
 * hands the final body on chunk by chunk. Client::send checks the address, pins host names, builds
 * a new easy handle, performs it and lets classify turn the result into a response, an error or a
 * further hop. During the transfer libcurl calls the static callbacks of Client::State, which note
 * in its fields why they ended it; classify reads those fields afterwards, so start_hop has to
 * clear them before every hop. Connections, name look-ups and TLS sessions are shared between hops
 * through one share handle. Client::create comes first, as it starts libcurl and makes that share.
 */
#include "brund-http/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "brund-support/env.h"
#include "brund-support/text.h"

namespace brund::http {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text that libcurl allocates, such as a part from curl_url_get, has to be given back with
// curl_free, not with delete.
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// The static local makes the start run once per process, even when several threads create their
// first client together. A failure is remembered as well, so every later call gives the same
// answer.
bool global_init() {
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return done;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    // The length test has to come first: for a shorter text the subtraction would wrap around and
    // substr would throw.
    return text.size() >= suffix.size() &&
           equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool is_loopback_host(std::string_view host, bool local_names) {
    if (equals_ignore_ascii_case(host, "localhost")) return true;
    if (local_names && is_local_name(host)) return true;
    // libcurl gives an IPv6 host with its brackets, which inet_pton does not take: "[::1]" becomes
    // "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string text(host);
    std::array<unsigned char, 16> address{};
    if (inet_pton(AF_INET, text.c_str(), address.data()) == 1) return address[0] == 127;
    if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
        static constexpr std::array<unsigned char, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0, 0, 0, 1};
        return address == loopback;
    }
    return false;
}

// Gives an empty string for a part the URL does not have as well as for a failure; callers cannot
// tell the two apart and treat both as no match.
std::string url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
    std::unique_ptr<char, CurlTextDeleter> owned(text);
    return text;
}

HttpError refused(std::string_view url, bool https_only = false) {
    return {HttpError::Kind::Refused,
            "refused address " + std::string(url) +
                (https_only ? ": only https" : ": only https (or http on loopback)")};
}

// `reference` (absolute or relative) read against `base`; empty when either
// does not parse.
std::string resolve_reference(const std::string& base, const std::string& reference) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
        return {};
    return url_part(url.get(), CURLUPART_URL);
}

// An address that does not parse gives an empty scheme, which never equals "https", so the
// https_only test in send() refuses it.
std::string scheme_of(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return {};
    return url_part(url.get(), CURLUPART_SCHEME);
}

bool is_address_literal(const std::string& host) {
    if (host.starts_with('[')) return true;
    std::array<unsigned char, 16> address{};
    return inet_pton(AF_INET, host.c_str(), address.data()) == 1;
}

// The CURLOPT_RESOLVE entry that pins a URL's host name to what the
// resolver gives; none for a host written as an address.
std::expected<std::optional<std::string>, HttpError> resolver_entry(std::string_view text,
                                                                    const HostResolver& resolver) {
    // There are three outcomes: an error ends the request, an empty optional leaves the name to
    // libcurl, and a text pins it. The resolver is not asked for a host written as an address, as
    // there is nothing to look up.
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return std::optional<std::string>();
    const std::string host = url_part(url.get(), CURLUPART_HOST);
    if (host.empty() || is_address_literal(host)) return std::optional<std::string>();
    char* port = nullptr;
    // An entry counts for one host and port only, so the port must be known even when the address
    // omits it; CURLU_DEFAULT_PORT then fills in the scheme's, 443 for https.
    if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return std::optional<std::string>();
    std::unique_ptr<char, CurlTextDeleter> owned(port);
    auto addresses = resolver(host);
    if (!addresses)
        return std::unexpected(
            HttpError{HttpError::Kind::Transfer, std::move(addresses.error()), HttpError::Cause::Connect});
    // An empty answer fails the request here, so that libcurl does not fall back on its own
    // look-up of the name.
    if (addresses->empty())
        return std::unexpected(
            HttpError{HttpError::Kind::Transfer, "no address for " + host, HttpError::Cause::Connect});
    std::string entry = host + ":" + port + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        const std::string& address = (*addresses)[i];
        if (i > 0) entry += ',';
        entry += address.find(':') != std::string::npos ? "[" + address + "]" : address;
    }
    return std::optional<std::string>(std::move(entry));
}

// The libcurl code's place in HttpError::Cause.
HttpError::Cause cause_of(CURLcode code) {
    // Certificate and other TLS failures count as Connect, since they arise while the connection
    // is being set up, before there is a response.
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Cause::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return HttpError::Cause::Connect;
        default:
            return HttpError::Cause::Other;
    }
}

// A visible ASCII character, space or tab.
bool plain_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up fail the upper bound, so UTF-8 text outside ASCII does not pass
        // either. An empty value passes.
        return b == '\t' || (b >= 0x20 && b <= 0x7e);
    });
}

}  // namespace

bool is_local_name(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // The suffix includes its dot, so "app.localhost" matches and "notlocalhost" does not.
    return equals_ignore_ascii_case(host, "localhost") || ends_with_ignoring_case(host, ".localhost");
}

Proxy proxy_from_environment(const Env& env) {
    const auto first = [&env](std::initializer_list<std::string_view> names) -> std::string {
        for (std::string_view name : names)
            if (auto value = env.non_empty(name)) return std::string(*value);
        return {};
    };
    Proxy proxy;
    // The name for one scheme comes before ALL_PROXY: with HTTPS_PROXY=a and ALL_PROXY=b, https
    // addresses go through a and http ones through b. A variable set to nothing is passed over, so
    // it cannot switch ALL_PROXY off.
    proxy.https = first({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
    proxy.http = first({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
    proxy.no_proxy = first({"NO_PROXY", "no_proxy"});
    return proxy;
}

// no_proxy stays empty, so no host is exempt, loopback hosts included.
Proxy proxy_for_all(std::string url) {
    Proxy proxy;
    proxy.http = url;
    proxy.https = std::move(url);
    return proxy;
}

bool address_allowed(std::string_view text) {
    return address_allowed(text, false);
}

bool address_allowed(std::string_view text, bool local_names) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return false;
    const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (equals_ignore_ascii_case(scheme, "https")) return true;
    return equals_ignore_ascii_case(scheme, "http") &&
           is_loopback_host(url_part(url.get(), CURLUPART_HOST), local_names);
}

namespace {

// The pinned addresses of a local name in `text`, as CURLOPT_RESOLVE takes
// them ("name:port:127.0.0.1,::1"); none for other hosts.
std::optional<std::string> local_name_entry(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const std::string host = url_part(url.get(), CURLUPART_HOST);
    // The empty test must stand before front(), which is undefined on an empty string. Bracketed
    // hosts are addresses and need no entry.
    if (host.empty() || host.front() == '[' || !is_local_name(host)) return std::nullopt;
    char* port = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> owned(port);
    return host + ":" + port + ":127.0.0.1,::1";
}

// A proxy address libcurl takes: one it parses (a missing scheme meaning
// http), of a scheme it speaks to proxies.
std::expected<void, HttpError> check_proxy(const std::string& text) {
    // An empty address is valid: it means that requests of that scheme go straight to the server.
    if (text.empty()) return {};
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // Hides the function of the same name on purpose of kind: an unusable proxy is a Setup error
    // of create(), not a Refused address of a request.
    const auto refused = [&text](std::string_view why) {
        return std::unexpected(
            HttpError{HttpError::Kind::Setup, "unusable proxy address " + text + ": " + std::string(why)});
    };
    if (!url) return refused("out of memory");
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME);
        code != CURLUE_OK)
        return refused(curl_url_strerror(code));
    const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME));
    static constexpr std::array<std::string_view, 6> schemes = {"http",    "https",  "socks4",
                                                                "socks4a", "socks5", "socks5h"};
    if (std::ranges::find(schemes, scheme) == schemes.end()) return refused("not a proxy scheme");
    return {};
}

// Scheme, host and port of an address, folded to lower case, the port
// filled in when the address leaves it out; empty when it does not parse.
std::string origin_of(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return {};
    char* port = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    std::unique_ptr<char, CurlTextDeleter> owned(port);
    return ascii_lower(url_part(url.get(), CURLUPART_SCHEME)) + "://" +
           ascii_lower(url_part(url.get(), CURLUPART_HOST)) + ":" + port;
}

// Header lines that give away the caller's identity; not sent on to
// another origin.
bool credential_line(std::string_view line) {
    // Without a colon find gives npos, and the whole line counts as the name. Names must match in
    // full, so "Cookie-Policy: a" is not a credential line.
    const std::string_view name = line.substr(0, line.find(':'));
    return std::ranges::any_of(
        std::array<std::string_view, 4>{"authorization", "x-api-key", "xi-api-key", "cookie"},
        [name](std::string_view c) { return equals_ignore_ascii_case(name, c); });
}

// The lines as libcurl takes them, or none when memory runs out.
std::optional<std::unique_ptr<curl_slist, ListDeleter>> header_list(const std::vector<std::string>& lines) {
    // No lines at all give an optional that holds a null list, which libcurl takes as no extra
    // headers; only nullopt means failure.
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        // curl_slist_append copies the text and, on failure, gives null and leaves the old list
        // alone. The result is therefore kept apart from list until it is checked, or the lines so
        // far would leak.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) {
            curl_slist_free_all(list);
            return std::nullopt;
        }
        list = next;
    }
    return std::unique_ptr<curl_slist, ListDeleter>(list);
}

}  // namespace

namespace {

// What one request keeps across its hops.
struct Prepared {
    // Kept as text next to the built list, because send() removes credential lines from it and
    // builds the list anew.
    std::vector<std::string> lines;
    // libcurl keeps only a pointer to a list, so this one and resolve must outlive each easy
    // handle they are set on.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    std::unique_ptr<curl_slist, ListDeleter> resolve;
    // The origin each redirect target is compared with, before credentials go along to it.
    std::string first_origin;
    std::string method;
    int max_redirects = 0;
};

// The header and name lists of a request and its limits, before its first hop.
std::expected<Prepared, HttpError> configure(const Request& request, const ClientOptions& options) {
    Prepared prepared;
    // A copy, as the caller's request is const and credential lines may be erased later. libcurl
    // reads a line with nothing after its colon as an order to leave that header out, which is how
    // "Expect:" works below.
    prepared.lines = request.headers;
    // A large body would otherwise wait for an interim answer first.
    if (request.body_stream) prepared.lines.emplace_back("Expect:");
    auto listed = header_list(prepared.lines);
    if (!listed) return std::unexpected(HttpError{HttpError::Kind::Setup, "out of memory for headers"});
    prepared.headers = std::move(*listed);
    prepared.first_origin = origin_of(request.url);
    if (options.local_names) {
        if (auto entry = local_name_entry(request.url)) {
            prepared.resolve.reset(curl_slist_append(nullptr, entry->c_str()));
            if (!prepared.resolve)
                return std::unexpected(HttpError{HttpError::Kind::Setup, "out of memory for names"});
        }
    }
    prepared.method = request.method.empty() ? "GET" : request.method;
    // The smaller limit wins: with 10 for the client, a request asking for 5 gets 5 and one asking
    // for 20 gets 10.
    prepared.max_redirects = request.max_redirects ? std::min(*request.max_redirects, options.max_redirects)
                                                   : options.max_redirects;
    return prepared;
}

}  // namespace

// Callbacks receive the address of this object as their user pointer. It lives on the heap behind
// Client's unique_ptr, so its address stays the same when a Client is moved.
struct Client::State {
    ClientOptions options;
    // Connections, name look-ups and TLS sessions outlive the easy handles:
    // every transfer (each redirect hop too) gets a new easy handle, as
    // libcurl reads freed memory when a handle that has read a response
    // meets certain broken ones (curl_easy_reset does not help).
    std::unique_ptr<CURLSH, ShareDeleter> share;
    // Borrowed from the loop in send(), which owns it; end_of_head asks it for the status, address
    // and length. Null between requests.
    CURL* handle = nullptr;  // of the transfer running
    // libcurl writes its message here during a transfer, so the buffer has to outlive the easy
    // handle, which it does as a member.
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    // Per request hop.
    const HeadHandler* on_head = nullptr;
    const BodySink* on_body = nullptr;
    // Without a Location a 3xx answer, such as 304, is taken as the final response and not as a
    // redirect.
    bool saw_location = false;
    bool redirecting = false;  // the current response is a redirect we follow
    bool head_seen = false;
    // The head handler refused the body. libcurl sees the aborted transfer as an error, and this
    // flag lets classify report it as a success.
    bool declined = false;
    bool sink_stopped = false;
    Response response;
    std::vector<std::pair<std::string, std::string>> headers;  // of the response being read
    const std::function<bool()>* request_cancelled = nullptr;
    // A request's own idle limit, checked by us: libcurl's low-speed check
    // averages over several seconds, so a trickle would hide a stall.
    std::chrono::seconds idle_limit{0};
    // Moved forward by each header line, received chunk and request for upload data;
    // progress_callback measures the idle time from it.
    std::chrono::steady_clock::time_point last_activity{};
    bool idle_expired = false;
    const BodyStream* body_stream = nullptr;
    // A callback can give libcurl a code but no text, so the caller's own words wait here, and
    // likewise in connect_refusal and redirect_failure, until classify reads them.
    std::optional<std::string> body_error;
    // The addresses requested so far in this request, for the redirect policy.
    std::vector<std::string> visited;
    std::optional<std::string> connect_refusal;
    std::optional<std::string> redirect_failure;
    std::string location;       // of the response being read
    std::string judged_target;  // the redirect target the policy let through

    // Clears what the callbacks of the previous hop left, which would otherwise decide the outcome
    // of this one. visited, the handlers and the idle limit belong to the whole request and stay.
    // The idle clock starts here, so time spent connecting counts as idle too.
    void start_hop() {
        saw_location = false;
        redirecting = false;
        headers.clear();
        last_activity = std::chrono::steady_clock::now();
        idle_expired = false;
        body_error.reset();
        connect_refusal.reset();
        redirect_failure.reset();
        location.clear();
        judged_target.clear();
        head_seen = false;
        declined = false;
        sink_stopped = false;
        response = Response{};
        error_buffer[0] = '\0';
    }

    // Returns false to abort the transfer.
    bool end_of_head() {
        // Runs at the blank line that closes a head, so it may run several times in one transfer,
        // once for each interim answer and then for the real one.
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            saw_location = false;  // an interim answer; the real head follows
            return true;
        }
        if (options.redirects == Redirects::Follow && status >= 300 && status < 400 && saw_location) {
            // libcurl knows the target only once the transfer is over; the
            // policy must judge it before anything of it is read.
            const std::string target = options.redirect_policy && !visited.empty()
                                           ? resolve_reference(visited.back(), location)
                                           : "";
            // Without a policy the target is empty and the redirect is followed; send() then
            // checks the limit and the scheme rule once the transfer is over.
            if (target.empty()) {
                redirecting = true;
                return true;
            }
            const RedirectDecision decision = options.redirect_policy(target, visited);
            if (decision.kind == RedirectDecision::Kind::Follow) {
                judged_target = target;
                redirecting = true;
                return true;
            }
            // Fail aborts the transfer, and classify returns the text. A Stop decision passes both
            // tests and goes on below, where the redirect answer is treated like any final
            // response.
            if (decision.kind == RedirectDecision::Kind::Fail) {
                redirect_failure = decision.text;
                return false;
            }
        }
        head_seen = true;
        ResponseHead head;
        head.status = status;
        char* url = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
        // libcurl gives -1 for an unknown length, which leaves content_length empty; a declared
        // length of 0 is kept as 0.
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            head.content_length = static_cast<std::uint64_t>(length);
        }
        head.headers = std::move(headers);
        // A moved-from vector has no certain content, so it is emptied explicitly.
        headers.clear();
        // Filled in before the handler is asked, so that a declined response still carries its
        // status and address.
        response.status = status;
        response.url = head.url;
        // An empty handler accepts every body.
        if (*on_head && !(*on_head)(head)) {
            declined = true;
            response.body_read = false;
            return false;
        }
        return true;
    }

    // libcurl calls this once for each complete header line, which does not end in a null
    // character. Any result other than the length given makes it abort the transfer, which is how
    // end_of_head stops one.
    static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        const std::size_t length = size * count;
        state->last_activity = std::chrono::steady_clock::now();
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) return state->end_of_head() ? length : 0;
        // A status line opens a new head, so fields of an earlier interim answer are dropped: a
        // header sent with a 103 does not show up in the 200 after it.
        if (line.starts_with("HTTP/")) {
            state->saw_location = false;
            state->location.clear();
            state->headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            // Noted before the value is tested for plain characters: a Location with other bytes
            // still makes a redirect, although it is missing from the headers. When the field is
            // repeated, the last one counts.
            if (equals_ignore_ascii_case(name, "location")) {
                state->saw_location = true;
                state->location = value;
            }
            if (plain_header_value(value)) {
                std::string lower(name);
                // tolower is undefined for negative values, which a byte from 0x80 up can be as a
                // plain char.
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                state->headers.emplace_back(std::move(lower), std::string(value));
            }
        }
        return length;
    }

    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        const std::size_t length = size * count;
        state->last_activity = std::chrono::steady_clock::now();
        // Reporting the bytes as taken lets the transfer end normally, so the connection can be
        // used again and classify sees no error. Neither the sink nor body_bytes learns of them.
        if (state->redirecting) return length;  // a redirect's own body
        if (state->declined) return 0;
        // The chunk is a view of libcurl's buffer and holds only during the call; a sink that
        // needs it later has to copy it.
        if (*state->on_body && !(*state->on_body)(std::string_view(data, length))) {
            state->sink_stopped = true;
            return 0;
        }
        state->response.body_bytes += length;
        return length;
    }

    static std::size_t read_callback(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        state->last_activity = std::chrono::steady_clock::now();
        // A result of 0 tells libcurl that the body has ended.
        if (!state->body_stream || !state->body_stream->read) return 0;
        auto filled = state->body_stream->read(std::span<char>(buffer, size * count));
        if (!filled) {
            // The abort code makes libcurl report the same error as a cancelled transfer. classify
            // therefore looks at body_error first, or a failed read would come out as Cancelled.
            state->body_error = std::move(filled.error());
            return CURL_READFUNC_ABORT;
        }
        // Caps the count at the buffer's size, so that a read claiming more cannot make libcurl
        // send bytes from beyond it.
        return std::min(*filled, size * count);
    }

    static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* state = static_cast<State*>(user);
        // The address is already resolved at this point, so the check judges the one really
        // connected to, whatever name led there. connect_check is not tested for being empty, as
        // new_handle installs this callback only when there is one.
        if (auto refusal = state->options.connect_check(address->addr)) {
            state->connect_refusal = std::move(*refusal);
            // libcurl may go on to another address of the host, but classify reads connect_refusal
            // before libcurl's code, so one refusal fails the request all the same.
            return CURL_SOCKET_BAD;
        }
        // This callback replaces libcurl's own opening of sockets, so it has to set close-on-exec
        // itself to keep the socket out of programs the process starts.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* state = static_cast<State*>(user);
        // The pointer is null between requests and the function it points at may be empty, so both
        // are tested before the call. A result of 1 aborts the transfer.
        if (state->request_cancelled && *state->request_cancelled && (*state->request_cancelled)()) return 1;
        if (state->idle_limit.count() > 0 &&
            std::chrono::steady_clock::now() - state->last_activity > state->idle_limit) {
            // A time-out and a cancellation both end with result 1 and the same libcurl code; this
            // flag is what tells them apart in classify.
            state->idle_expired = true;
            return 1;
        }
        return state->options.cancelled && state->options.cancelled() ? 1 : 0;
    }

    // A new easy handle with the client's settings, or none when libcurl
    // refuses them.
    std::unique_ptr<CURL, EasyDeleter> new_handle() {
        // The handle stores pointers to this object, its error buffer and its share, so it has to
        // be destroyed before the State. create() drops it at once and send() at the end of each
        // hop.
        std::unique_ptr<CURL, EasyDeleter> owned(curl_easy_init());
        if (!owned) return nullptr;
        CURL* easy = owned.get();
        // libcurl takes 0 as no limit, so a read_timeout of 0 becomes 1 second.
        const auto read_seconds = std::max<long>(1, static_cast<long>(options.read_timeout.count()));
        // Redirects are followed here rather than by libcurl, so that every
        // target passes the scheme rule before it is asked.
        const bool ok =
            curl_easy_setopt(easy, CURLOPT_SHARE, share.get()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer.data()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(options.connect_timeout.count())) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, read_seconds) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::header_callback) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::write_callback) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &State::progress_callback) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        if (!ok) return nullptr;
        if (options.connect_check &&
            (curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &State::open_socket) != CURLE_OK ||
             curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this) != CURLE_OK))
            return nullptr;
        if (!options.trusted_ca_file.empty()) {
            // CAPATH is cleared along with this, because a default directory of authorities would
            // otherwise stay trusted beside the file. libcurl copies string options, so the local
            // text may end here.
            const std::string file = options.trusted_ca_file.string();
            if (curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str()) != CURLE_OK ||
                curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) != CURLE_OK ||
                curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, file.c_str()) != CURLE_OK ||
                curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr) != CURLE_OK)
                return nullptr;
        }
        return owned;
    }

    HttpError curl_error(CURLcode code) const {
        // The buffer holds the details of this failure, when libcurl wrote any; the general text
        // for the code is only the fallback.
        std::string text =
            error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(code);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return {HttpError::Kind::Transfer, std::move(text), cause_of(code)};
    }

    void configure_hop(CURL* handle, const Request& request, const Prepared& prepared,
                       const std::string& url);
    std::optional<std::expected<Response, HttpError>> classify(CURLcode code) const;
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is complete; unique_ptr cannot
// delete the type that the header only declares.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equals_ignore_ascii_case(key, name)) return value;
    return std::nullopt;
}

std::expected<Client, HttpError> Client::create(ClientOptions options) {
    if (!global_init()) return std::unexpected(HttpError{HttpError::Kind::Setup, "libcurl could not start"});
    if (options.proxy) {
        // Checked up front, because libcurl stores a proxy address as given and looks into it only
        // when a transfer starts.
        if (auto usable = check_proxy(options.proxy->http); !usable) return std::unexpected(usable.error());
        if (auto usable = check_proxy(options.proxy->https); !usable) return std::unexpected(usable.error());
    }
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->share.reset(curl_share_init());
    if (!state->share) {
        return std::unexpected(HttpError{HttpError::Kind::Setup, "could not make an HTTP client"});
    }
    CURLSH* share = state->share.get();
    // No lock functions: a client runs one request at a time.
    const bool shared = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!shared)
        return std::unexpected(HttpError{HttpError::Kind::Setup, "could not configure the HTTP client"});
    // The settings are tried once here, so that a client that cannot be
    // configured fails now rather than at its first request.
    if (!state->new_handle()) {
        return std::unexpected(HttpError{HttpError::Kind::Setup, "could not configure the HTTP client"});
    }
    return Client(std::move(state));
}

std::expected<Response, HttpError> Client::get(const Request& request, const HeadHandler& on_head,
                                               const BodySink& on_body) {
    // Only a request with a method or a body has to be copied to clear them; the usual GET goes on
    // as it is, since an empty method counts as GET.
    if (request.method.empty() && !request.body) return send(request, on_head, on_body);
    Request plain = request;
    plain.method.clear();
    plain.body.reset();
    return send(plain, on_head, on_body);
}

// The request's own settings on the easy handle of one hop.
void Client::State::configure_hop(CURL* handle, const Request& request, const Prepared& prepared,
                                  const std::string& url) {
    const std::string& method = prepared.method;
    // new_handle has set an empty proxy, which also keeps libcurl from reading the proxy variables
    // of the environment. The choice is made by this hop's scheme, so a redirect from http to
    // https may change the proxy, and an empty text goes straight to the server.
    if (options.proxy) {
        std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
        const bool https = parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                           equals_ignore_ascii_case(url_part(parsed.get(), CURLUPART_SCHEME), "https");
        curl_easy_setopt(handle, CURLOPT_PROXY, (https ? options.proxy->https : options.proxy->http).c_str());
        // Set even when empty, as libcurl would otherwise take NO_PROXY from the environment.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, options.proxy->no_proxy.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, prepared.headers.get());
    if (prepared.resolve) curl_easy_setopt(handle, CURLOPT_RESOLVE, prepared.resolve.get());
    if (request.body_stream) {
        // A POST without POSTFIELDS makes libcurl fetch the body through the read callback, and
        // the size set next becomes its Content-Length. For other methods CUSTOMREQUEST changes
        // only the word sent, so a PUT runs as a POST under the name PUT.
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body_stream->length));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &State::read_callback);
        curl_easy_setopt(handle, CURLOPT_READDATA, this);
        curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 262144L);
        if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        // libcurl does not copy these bytes; they stay valid because the caller's request outlives
        // send(). The size is set before, so a body with null bytes goes out whole.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
        if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        // CUSTOMREQUEST alone would send the word HEAD but leave libcurl waiting for a body that
        // does not come.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request.timeout) {
        // 0 would mean no limit to libcurl, so a time-out of 0 ms is raised to 1 ms.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                         std::max<long>(1, static_cast<long>(request.timeout->count())));
    }
    // Our own idle check replaces libcurl's for this request.
    if (request.read_timeout) curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 0L);
}

// The end of one hop: the response, the error it became, or none when it is
// a redirect to follow.
std::optional<std::expected<Response, HttpError>> Client::State::classify(CURLcode code) const {
    // The order of these tests counts: reasons noted by the callbacks come before libcurl's code,
    // which shows an abort only in general terms.
    if (connect_refusal) {
        return std::unexpected(
            HttpError{HttpError::Kind::Transfer, *connect_refusal, HttpError::Cause::Connect});
    }
    if (redirect_failure) {
        return std::unexpected(HttpError{HttpError::Kind::TooManyRedirects, *redirect_failure});
    }
    if (body_error) {
        return std::unexpected(
            HttpError{HttpError::Kind::Transfer, "the request body could not be read: " + *body_error});
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && idle_expired) {
        return std::unexpected(
            HttpError{HttpError::Kind::Transfer,
                      "no data arrived for " + std::to_string(idle_limit.count()) + " seconds",
                      HttpError::Cause::TimedOut});
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return std::unexpected(HttpError{HttpError::Kind::Cancelled, "the transfer was cancelled"});
    }
    // Comes before the test of the code, since the abort that declined the body left an error
    // there.
    if (declined) return response;
    if (sink_stopped) {
        return std::unexpected(HttpError{HttpError::Kind::Stopped, "the receiver stopped the transfer"});
    }
    if (code != CURLE_OK) return std::unexpected(curl_error(code));
    if (!redirecting) return response;
    return std::nullopt;
}

std::expected<Response, HttpError> Client::send(const Request& request, const HeadHandler& on_head,
                                                const BodySink& on_body) {
    State& state = *state_;
    auto configured = configure(request, state.options);
    if (!configured) return std::unexpected(std::move(configured.error()));
    Prepared& prepared = *configured;
    bool credentials_dropped = false;
    // The state must not keep pointing at this request once it returns.
    struct Forget {
        State& state;
        ~Forget() {
            state.handle = nullptr;
            state.request_cancelled = nullptr;
            state.on_head = nullptr;
            state.on_body = nullptr;
            state.body_stream = nullptr;
            state.idle_limit = std::chrono::seconds(0);
        }
    } forget{state};
    state.body_stream = request.body_stream ? &*request.body_stream : nullptr;
    state.idle_limit = request.read_timeout.value_or(std::chrono::seconds(0));
    state.request_cancelled = &request.cancelled;
    state.on_head = &on_head;
    state.on_body = &on_body;
    state.visited.clear();

    std::string url = request.url;
    // Counts the redirects followed so far, so it is 0 for the address first asked.
    for (int redirects = 0;; ++redirects) {
        // Inside the loop, so that redirect targets pass the same test as the first address. The
        // second condition also turns away plain http to loopback hosts, which address_allowed
        // lets through.
        if (!address_allowed(url, state.options.local_names) ||
            (state.options.https_only && !equals_ignore_ascii_case(scheme_of(url), "https")))
            return std::unexpected(refused(url, state.options.https_only));
        // Must be recorded before the transfer starts, as end_of_head resolves a relative Location
        // against the last address here.
        state.visited.push_back(url);
        std::unique_ptr<curl_slist, ListDeleter> pinned;
        if (state.options.resolver) {
            // Asked again on each hop, since a redirect may lead to another host or port, for
            // which the previous entry does not count.
            auto entry = resolver_entry(url, state.options.resolver);
            if (!entry) return std::unexpected(std::move(entry.error()));
            if (*entry) {
                pinned.reset(curl_slist_append(nullptr, (*entry)->c_str()));
                if (!pinned)
                    return std::unexpected(HttpError{HttpError::Kind::Setup, "out of memory for names"});
            }
        }
        // Once a redirect leaves the origin asked, the credentials stay behind
        // for the rest of the request, a way back included.
        if (!credentials_dropped && redirects > 0 && origin_of(url) != prepared.first_origin) {
            credentials_dropped = true;
            std::erase_if(prepared.lines, [](const std::string& line) { return credential_line(line); });
            auto kept = header_list(prepared.lines);
            if (!kept) return std::unexpected(HttpError{HttpError::Kind::Setup, "out of memory for headers"});
            // The old list may be freed now: the easy handle that pointed at it ended with the
            // previous pass of the loop.
            prepared.headers = std::move(*kept);
        }
        // Declared after the lists it points at, so it goes first.
        std::unique_ptr<CURL, EasyDeleter> owned = state.new_handle();
        if (!owned)
            return std::unexpected(HttpError{HttpError::Kind::Setup, "could not configure the HTTP client"});
        CURL* handle = owned.get();
        state.handle = handle;
        state.configure_hop(handle, request, prepared, url);
        // One handle holds one such list, so this replaces the local-name list set by
        // configure_hop, and the resolver's answer wins.
        if (pinned) curl_easy_setopt(handle, CURLOPT_RESOLVE, pinned.get());
        // Placed after the resolver has run, so that its time does not count towards the idle
        // limit.
        state.start_hop();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        if (auto outcome = state.classify(curl_easy_perform(handle))) return std::move(*outcome);
        if (request.body_stream) {
            return std::unexpected(
                HttpError{HttpError::Kind::Transfer, "a redirect of a request whose body was streamed"});
        }
        // This text belongs to the easy handle, which ends with this pass of the loop, so it is
        // copied into url before then.
        char* target = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) {
            return std::unexpected(
                HttpError{HttpError::Kind::Transfer, "a redirect without a usable target"});
        }
        // With a limit of 2, the redirects met at counts 0 and 1 are followed and the one at 2
        // fails; a limit of 0 fails the first. A policy has already judged the redirect in
        // end_of_head, so the limit is left out then.
        if (!state.options.redirect_policy && redirects >= prepared.max_redirects) {
            return std::unexpected(
                HttpError{HttpError::Kind::TooManyRedirects,
                          "more than " + std::to_string(prepared.max_redirects) + " redirects"});
        }
        // The address judged is the one asked next, whatever libcurl makes of it.
        url = state.judged_target.empty() ? std::string(target) : state.judged_target;
    }
}

}  // namespace brund::http
