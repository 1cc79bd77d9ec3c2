/*
 * Answers page requests from the embedded asset table. A URL is reduced to its path, matched
 * against several candidate keys, and the chosen asset is unpacked and given its headers. HTML
 * pages also pass through the nonce step, which rewrites the body and adds a policy header, so the
 * length is taken only afterwards.
 */
#include "norv-web/page_scheme.h"

#include <fmt/format.h>

#include <array>

#include "norv-web/content_type.h"

namespace norv::web {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The URL's path: cut at "?" or "#", scheme and host dropped.
std::string_view url_path(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        std::size_t slash = url.find('/', scheme + 3);
        url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
    }
    return url;
}

}  // namespace

std::string resolve_page_key(const EmbeddedAssetTable& table, std::string_view url, const brund::Env& env) {
    std::string_view raw = url_path(url);
    // One trailing slash is dropped, so "/docs/" and "/docs" share their candidates and "/"
    // becomes empty, which means the index page.
    if (!raw.empty() && raw.back() == '/') {
        raw.remove_suffix(1);
    }
    // A path that does not decode names no file; it falls back like one.
    std::string path = percent_decode(raw).value_or(std::string(raw));
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // For "about" this tries "/about", "/about.html" and "/about/index.html", then the start page,
    // so an unknown path shows the start page rather than an error.
    std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                             "/index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (table.find(candidates[i]) != nullptr) {
            return candidates[i];
        }
        if (i + 1 < candidates.size()) {
            env.log({brund::LogLevel::Debug,
                     fmt::format("page asset {} not found, trying {}", candidates[i], candidates[i + 1]), "",
                     path});
        }
    }
    // The last candidate is returned even when the table lacks it; the caller's lookup then fails
    // and the request ends with status 500.
    return candidates.back();
}

WebResponse serve_page(const EmbeddedAssetTable& table, std::string_view url, const PageServing& serving,
                       const brund::Env& env) {
    std::string key = resolve_page_key(table, url, env);
    std::optional<std::string> bytes = table.lookup(key);
    WebResponse response;
    if (!bytes) {
        env.log({brund::LogLevel::Error, "an embedded page asset does not decompress", "", key});
        response.status = 500;
        return response;
    }
    // Must run before the bytes are moved into prepare_page below.
    std::string type(content_type_of(key, *bytes));
    // The key decides here, not the detected type, so HTML content under another name gets no
    // policy header.
    if (ends_with(key, ".html")) {
        PreparedPage page =
            prepare_page(std::move(*bytes), serving.policy, table.script_hashes, table.inline_hashes_of(key),
                         serving.nonce ? serving.nonce : NonceSource(random_nonce));
        bytes = std::move(page.html);
        response.headers.emplace_back("Content-Security-Policy", std::move(page.policy));
    }
    response.headers.emplace_back("Content-Type", std::move(type));
    response.headers.emplace_back("Access-Control-Allow-Origin", serving.origin);
    // Read after the nonces are in place, because they change the page's size, and before the body
    // is moved out.
    response.headers.emplace_back("Content-Length", std::to_string(bytes->size()));
    response.body.emplace_back(std::move(*bytes));
    return response;
}

}  // namespace norv::web
