/*
 * Asks the configured endpoints for a release manifest and decides whether that release is offered
 * as an update. updater_check fills the placeholders of each endpoint, fetches it under a size
 * limit and stops at the first manifest that decodes; it then applies the version rule and picks
 * the package for the platform. Failed requests and undecodable manifests lead on to the next
 * endpoint, while a 204 answer ends the check with no update. Versions that are otherwise equal
 * are ordered by their build metadata.
 */
#include "norv-app/lifecycle/update_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "brund-http/client.h"
#include "brund-support/text.h"
#include "updater_log.h"

namespace norv::updater {

namespace {

using Kind = UpdaterError::Kind;

// Empty text is not a number, so an empty identifier is compared as text. Only ASCII digits count,
// whatever the locale.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Orders two numbers by value without converting them, so their length cannot cause an overflow.
// `9` ranks below `10` because one digit is shorter than two, and `007` ranks above `7` because
// the values are equal and three characters are more than one.
std::strong_ordering build_identifier_order(std::string_view a, std::string_view b) {
    const bool a_digits = all_digits(a);
    const bool b_digits = all_digits(b);
    if (a_digits && b_digits) {
        // For a text of zeros find_first_not_of returns npos. The min turns that into the end of
        // the text and so an empty value; substr would throw without it.
        const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
        if (auto order = a_value.compare(b_value) <=> 0; order != 0) return order;
        return a.size() <=> b.size();  // more leading zeros rank higher
    }
    // A number ranks below an identifier with other characters, so `5` comes before `a`.
    if (a_digits != b_digits) return a_digits ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// Goes on searching behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty, because an empty text is found at every position and
// the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::ranges::any_of(
        headers, [name](const auto& h) { return brund::equals_ignore_ascii_case(h.first, name); });
}

// Filled by the two callbacks of one request: the status when the head arrives, the body piece by
// piece.
struct Fetched {
    long status = 0;
    std::string body;
};

}  // namespace

std::strong_ordering offer_order(const brund::SemVer& a, const brund::SemVer& b) {
    if (auto order = a <=> b; order != 0) return order;
    // Reached only when the versions compare equal. No build metadata ranks lowest, so `1.0.0`
    // comes before `1.0.0+1`; two versions without any are equal.
    if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
    const std::size_t common = std::min(a.build.size(), b.build.size());
    for (std::size_t i = 0; i < common; ++i)
        if (auto order = build_identifier_order(a.build[i], b.build[i]); order != 0) return order;
    // The shared identifiers are equal here, so the longer list wins: `+1.2` ranks below `+1.2.1`.
    return a.build.size() <=> b.build.size();
}

// The comparison is strict, so a release equal to the running version is not offered.
bool offer_newer(const brund::SemVer& current, const brund::SemVer& release) {
    return offer_order(release, current) > 0;
}

std::string encode_version(std::string_view version) {
    std::string out;
    for (const char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        // A plus sign in a query is often read as a space, so `1.2.0+5` becomes `1.2.0%2B5`. The
        // cast to unsigned matters where char is signed, as bytes from 0x80 up would be negative
        // and miss the last test.
        if (byte < 0x20 || byte == '+' || byte >= 0x7f) {
            out += fmt::format("%{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::string fill_endpoint(std::string_view endpoint, const Updater& updater,
                          std::optional<PackageKind> kind) {
    const std::string version = encode_version(updater.current_version.to_string());
    const std::string target = updater.target.value_or(std::string(os_word));
    const std::string_view bundle = package_kind_word(kind);
    std::string url(endpoint);
    // Parsing a URL can percent-encode its braces, so each placeholder is replaced in both its
    // encoded and its plain form. Only the version is encoded here; the other values are inserted
    // as they are.
    replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(url, "%7B%7Btarget%7D%7D", target);
    replace_all(url, "%7B%7Barch%7D%7D", updater.arch);
    replace_all(url, "%7B%7Bbundle_type%7D%7D", bundle);
    replace_all(url, "{{current_version}}", version);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", updater.arch);
    replace_all(url, "{{bundle_type}}", bundle);
    return url;
}

// An empty optional means there is nothing to install. A URL that does not parse, an HTTP client
// that cannot be created or a body that is not JSON ends the check at once, without asking the
// endpoints that remain.
std::expected<std::optional<Update>, UpdaterError> updater_check(const Updater& updater,
                                                                 const CheckOptions& options) {
    const brund::Env& env = updater.env;
    const auto log = [&env](brund::LogLevel level, std::string message) {
        updater_log(env, level, std::move(message));
    };

    std::vector<std::string> lines;
    for (const auto& [name, value] : updater.headers) lines.push_back(name + ": " + value);
    if (!has_header(updater.headers, "accept")) lines.emplace_back("Accept: application/json");

    // Holds the latest failure and is cleared when a manifest decodes. An unsuccessful status does
    // not set it, so if the endpoints answer only with 404 the result is NoRelease.
    std::optional<UpdaterError> last_error;
    std::optional<RemoteRelease> release;
    brund::json::Value raw_json;
    for (const brund::Url& endpoint : updater.endpoints) {
        // Parsed after the placeholders are filled, because the inserted values are part of what
        // has to be valid.
        auto url = brund::parse_url(fill_endpoint(endpoint.text, updater, options.package_kind));
        if (!url) return std::unexpected(UpdaterError::of(Kind::UrlInvalid, url.error()));
        log(brund::LogLevel::Debug, fmt::format("checking for updates {}", url->text));

        brund::http::ClientOptions client_options{.user_agent = std::string(check_user_agent),
                                                  .cancelled = options.cancelled,
                                                  .trusted_ca_file = updater.trusted_ca_file};
        // no_proxy wins over a configured proxy, and the environment is consulted only when
        // neither is set.
        if (updater.no_proxy) {
            log(brund::LogLevel::Debug, "disabling proxy");
        } else if (updater.proxy) {
            log(brund::LogLevel::Debug, fmt::format("using proxy {}", updater.proxy->text));
            client_options.proxy = brund::http::proxy_for_all(updater.proxy->text);
        } else {
            client_options.proxy = brund::http::proxy_from_environment(env);
        }
        auto client = brund::http::Client::create(std::move(client_options));
        if (!client) return std::unexpected(UpdaterError::of(Kind::HttpClient, client.error().text));

        Fetched fetched;
        bool too_long = false;
        auto response = client->get(
            {.url = url->text, .headers = lines, .timeout = updater.timeout},
            [&fetched](const brund::http::ResponseHead& head) {
                fetched.status = head.status;
                // False stops the transfer, as the body of an error or a 204 is not used. The
                // status checks further down rely on get not reporting that stop as a failure.
                return head.status >= 200 && head.status < 300 && head.status != 204;
            },
            [&fetched, &too_long](std::string_view chunk) {
                // Tested before appending, so the collected body stays within the limit. The flag
                // lets the error below name the real reason instead of the client's general one.
                if (fetched.body.size() + chunk.size() > manifest_body_limit) {
                    too_long = true;
                    return false;
                }
                fetched.body.append(chunk);
                return true;
            });
        if (!response) {
            const std::string text =
                too_long ? fmt::format("the update response is longer than {} bytes", manifest_body_limit)
                         : response.error().text;
            log(brund::LogLevel::Error, fmt::format("failed to check for updates: {}", text));
            last_error = UpdaterError::of(Kind::HttpClient, text);
            continue;
        }
        if (fetched.status < 200 || fetched.status > 299) {
            log(brund::LogLevel::Error, "update endpoint did not respond with a successful status code");
            continue;
        }
        // A 204 is a definite answer: later endpoints are not asked, and an error from an earlier
        // one is dropped.
        if (fetched.status == 204) {
            log(brund::LogLevel::Debug, "update endpoint returned 204 No Content");
            return std::nullopt;
        }
        auto value = brund::json::parse(fetched.body);
        if (!value)
            return std::unexpected(UpdaterError::of(
                Kind::HttpClient, fmt::format("error decoding response body: {}", value.error().message())));
        // The replace handler is needed because dump throws on invalid UTF-8 by default, and a log
        // line must not end the check.
        log(brund::LogLevel::Debug,
            fmt::format("update response: {}",
                        value->dump(-1, ' ', false, brund::json::Value::error_handler_t::replace)));
        raw_json = std::move(*value);
        auto manifest = decode_release_manifest_text(fetched.body);
        if (!manifest) {
            log(brund::LogLevel::Error,
                fmt::format("failed to deserialize update response: {}", manifest.error()));
            last_error = UpdaterError::of(Kind::ManifestError, manifest.error());
            continue;
        }
        log(brund::LogLevel::Debug, fmt::format("parsed release response {}", describe(*manifest)));
        last_error.reset();
        release = std::move(*manifest);
        break;
    }
    if (last_error) return std::unexpected(std::move(*last_error));
    if (!release) return std::unexpected(UpdaterError::of(Kind::NoRelease));

    const bool offered = updater.offer_rule ? updater.offer_rule(updater.current_version, *release)
                                            : offer_newer(updater.current_version, release->version);
    // Selected before the offer is looked at, so a release without a usable package for this
    // platform is an error even when it is not newer.
    auto platform = updater_select_platform(updater, *release, options.package_kind);
    if (!platform) return std::unexpected(std::move(platform).error());
    if (!offered) return std::nullopt;

    // The updater's timeout covers the check only. The update starts without one, and
    // download_spec passes that field on to the download.
    return Update{.env = env,
                  .current_version = updater.current_version.to_string(),
                  .version = release->version.to_string(),
                  .date = release->pub_date,
                  .body = release->notes,
                  .target = updater.target.value_or(std::string(os_word)),
                  .download_url = std::move(platform->url),
                  .signature = std::move(platform->signature),
                  .raw_json = std::move(raw_json),
                  .headers = updater.headers,
                  .proxy = updater.proxy,
                  .no_proxy = updater.no_proxy,
                  .timeout = std::nullopt,
                  .extract_path = updater.extract_path,
                  .arch = updater.arch,
                  .config = updater.config,
                  .trusted_ca_file = updater.trusted_ca_file};
}

}  // namespace norv::updater
