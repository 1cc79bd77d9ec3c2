// The shell's page scheme: the embedded front end, answered from the table.
#pragma once

#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-web/asset_table.h"
#include "norv-web/csp.h"
#include "norv-web/web_response.h"

namespace norv::web {

struct PageServing {
    std::string_view policy = production_policy;
    std::string origin;  // the window's, for Access-Control-Allow-Origin
    NonceSource nonce = random_nonce;
};

// The asset key a request URL resolves to: the URL cut at the first "?" or
// "#", scheme and host dropped, one trailing "/" removed, percent-decoded;
// then the path itself, the path with ".html", the path with "/index.html",
// and last "/index.html", the first the table holds. Misses are logged at
// debug level.
std::string resolve_page_key(const EmbeddedAssetTable& table, std::string_view url, const brund::Env& env);

// 200 with the file, its content type and Access-Control-Allow-Origin; an
// HTML file also with its Content-Security-Policy. 500 when the stored
// stream does not decompress (or the table has no index.html).
WebResponse serve_page(const EmbeddedAssetTable& table, std::string_view url, const PageServing& serving,
                       const brund::Env& env);

}  // namespace norv::web
