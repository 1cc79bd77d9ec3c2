#include "brund-support/url.h"

#include <memory>

#include <curl/curl.h>

namespace brund {

namespace {

struct UrlHandleFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
    if (!handle) return std::unexpected(std::string("out of memory"));
    std::string input(text);
    CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    Url url;
    url.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
    url.host = part(handle.get(), CURLUPART_HOST).value_or("");
    if (auto port = part(handle.get(), CURLUPART_PORT)) url.port = std::stoi(*port);
    url.path = part(handle.get(), CURLUPART_PATH).value_or("");
    url.text = part(handle.get(), CURLUPART_URL).value_or(input);
    return url;
}

}  // namespace brund
