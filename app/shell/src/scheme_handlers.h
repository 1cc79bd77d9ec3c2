// The page and asset schemes: WebKit's scheme requests turned into the
// web library's requests, and its responses back.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "brund-support/env.h"
#include "norv-web/asset_access.h"
#include "norv-web/asset_table.h"
#include "norv-web/web_response.h"

namespace norv::shell::detail {

struct SchemeServing {
    brund::Env env;
    const web::EmbeddedAssetTable* table = nullptr;
    std::string_view policy;
    web::AssetScope scope;
};

void answer_page_request(WebKitURISchemeRequest* request, const SchemeServing& serving);
void answer_asset_request(WebKitURISchemeRequest* request, const SchemeServing& serving);

// The request's method, path (as sent) and headers.
web::WebRequest web_request_of(WebKitURISchemeRequest* request);

}  // namespace norv::shell::detail
