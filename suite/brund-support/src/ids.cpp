/*
 * Converts app names and resource names between typed values and text of the form
 * brund:app/type/id. Both directions of the app name go through one table, and urn_parse ends in
 * Urn::make, so parsed and built names get the same id treatment.
 */
#include "brund-support/ids.h"

#include "brund-support/text.h"

namespace brund {

std::string_view suite_app_text(SuiteApp app) {
    // Indexed by the enum's numeric value, so the order here must follow the enumerators.
    static constexpr std::string_view names[] = {"norv", "wesk", "sorle", "core", "quav"};
    return names[static_cast<std::size_t>(app)];
}

std::optional<SuiteApp> suite_app_parse(std::string_view text) {
    for (SuiteApp app : all_suite_apps) {
        if (suite_app_text(app) == text) return app;
    }
    return std::nullopt;
}

Urn Urn::make(SuiteApp app, std::string type, std::string_view id) {
    return Urn{app, std::move(type), to_lower(id)};
}

std::string Urn::text() const {
    std::string out = "brund:";
    out += suite_app_text(app);
    out += '/';
    out += type;
    out += '/';
    out += id;
    return out;
}

std::optional<Urn> urn_parse(std::string_view text) {
    constexpr std::string_view prefix = "brund:";
    if (!text.starts_with(prefix)) return std::nullopt;
    std::string_view rest = text.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto app = suite_app_parse(rest.substr(0, slash));
    if (!app) return std::nullopt;
    rest = rest.substr(slash + 1);
    slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view type = rest.substr(0, slash);
    // Only the first two slashes separate: brund:core/note/a/b has type note and id a/b.
    std::string_view id = rest.substr(slash + 1);
    if (type.empty() || id.empty()) return std::nullopt;
    return Urn::make(*app, std::string(type), id);
}

}  // namespace brund
