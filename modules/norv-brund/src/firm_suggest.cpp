/*
 * Proposes a known firm for a meeting from the mail addresses of its attendees. Addresses are cut
 * down to a lowercased domain and its first label, and free-mail ones drop out. `firm_suggest`
 * then goes through the active organizations twice, first for an equal domain, then for a name
 * that starts with a label. A store whose tables are missing reads as no suggestion, while other
 * errors reach the caller unless it asks through `firm_suggestion_lookup`.
 */
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "brund-graph/catalog.h"
#include "brund-graph/log.h"
#include "brund-graph/reader.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-brund/suite_catalog.h"

namespace norv {
namespace {

namespace graph = brund::graph;
using graph::GraphError;

// Their domains say nothing about an employer.
constexpr std::array<std::string_view, 12> free_mail_labels = {
    "me",     "gmx",    "web",     "live",    "gmail",      "yahoo",
    "icloud", "proton", "outlook", "hotmail", "googlemail", "protonmail"};

// Cuts at the first '@'. An address ending there, like "a@", gives an empty domain rather than
// nullopt, and `label_of_domain` then turns it down.
std::optional<std::string> domain_of(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    return brund::to_lower(address.substr(at + 1));
}

// Takes the first non-empty piece between dots: "acme.com" and ".acme.com" both give "acme",
// "gmail.com" gives nullopt. The free-mail list is lower case, so the domain must be too.
std::optional<std::string> label_of_domain(std::string_view domain) {
    std::size_t start = 0;
    // `start` may equal the size, after a trailing dot or for an empty domain; that round finds no
    // label and moves `start` past the end.
    while (start <= domain.size()) {
        std::size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos) dot = domain.size();
        if (dot > start) {
            std::string label(domain.substr(start, dot - start));
            if (std::find(free_mail_labels.begin(), free_mail_labels.end(), label) != free_mail_labels.end())
                return std::nullopt;
            return label;
        }
        start = dot + 1;
    }
    return std::nullopt;
}

// Attendee labels and firm names both pass through here, so they compare alike: "Müller GmbH"
// becomes "mullergmbh".
std::string name_key(std::string_view text) {
    return name_fold(brund::to_lower(text));
}

}  // namespace

std::optional<std::string> attendee_domain_label(std::string_view address) {
    auto domain = domain_of(address);
    if (!domain) return std::nullopt;
    return label_of_domain(*domain);
}

// The label only serves as a filter here; the result is the whole domain.
std::optional<std::string> attendee_firm_domain(std::string_view address) {
    auto domain = domain_of(address);
    if (!domain || !label_of_domain(*domain)) return std::nullopt;
    return domain;
}

// Two addresses at b.com and one at a.com give b.com. Without a firm domain among them the result
// is nullopt.
std::optional<std::string> attendees_main_domain(std::span<const std::string> addresses) {
    std::map<std::string, std::size_t> counts;
    for (const std::string& address : addresses) {
        if (auto domain = attendee_firm_domain(address)) ++counts[*domain];
    }
    std::optional<std::string> best;
    std::size_t best_count = 0;
    // The map walks in byte order, so the first of equal counts is the smallest.
    for (const auto& [domain, count] : counts) {
        if (count > best_count) {
            best = domain;
            best_count = count;
        }
    }
    return best;
}

std::expected<std::optional<FirmSummary>, GraphError> firm_suggest(const brund::Env& env,
                                                                   const std::filesystem::path& container,
                                                                   std::span<const std::string> addresses) {
    using Result = std::optional<FirmSummary>;
    std::set<std::string> domains;
    std::vector<std::string> label_keys;
    for (const std::string& address : addresses) {
        if (auto domain = attendee_firm_domain(address)) domains.insert(*domain);
        if (auto label = attendee_domain_label(address)) {
            // A label with no letter or digit would match every name.
            std::string key = name_key(*label);
            if (!key.empty() && std::find(label_keys.begin(), label_keys.end(), key) == label_keys.end())
                label_keys.push_back(std::move(key));
        }
    }
    if (domains.empty() && label_keys.empty()) return Result();

    // The lambda gives `BRUND_TRY` something to return from, so a failed read lands in `found` and
    // still meets the missing-table check below.
    std::expected<Result, GraphError> found = [&]() -> std::expected<Result, GraphError> {
        auto reader = graph::SuiteReader::open(env, container);
        std::vector<graph::Organization> active;
        for (graph::Organization& org : BRUND_TRY(reader.organizations_list())) {
            // An organization with any catalog state but None is passed over. Without
            // `reader.core` no state is asked for and all of them stay.
            if (reader.core &&
                BRUND_TRY(reader.catalog_state_get(graph::client_urn(org.id))) != graph::CatalogState::None)
                continue;
            active.push_back(std::move(org));
        }
        auto summary = [](const graph::Organization& org) {
            return Result(FirmSummary{org.id, org.name, org.color, false});
        };
        // This pass finishes before names are tried, so an equal domain beats a name match earlier
        // in the list.
        for (const graph::Organization& org : active) {
            if (!org.domain) continue;
            const std::string domain = brund::to_lower(*org.domain);
            if (!domain.empty() && domains.contains(domain)) return summary(org);
        }
        for (const graph::Organization& org : active) {
            const std::string key = name_key(org.name);
            for (const std::string& label : label_keys) {
                // The name must start with the label, not the reverse: "acme" finds "Acme
                // Holding", but "acmeholding" does not find "Acme".
                if (key.starts_with(label)) return summary(org);
            }
        }
        return Result();
    }();
    if (!found && is_missing_table_error(found.error())) {
        graph::log_event(env, brund::LogLevel::Debug,
                         "brund: store not created yet, reading it as empty (" +
                             graph::graph_error_display(found.error()) + ")");
        return Result();
    }
    return found;
}

// Drops the error, so the caller cannot tell a failed read from no match.
std::optional<FirmSummary> firm_suggestion_lookup(const brund::Env& env,
                                                  const std::filesystem::path& container,
                                                  std::span<const std::string> addresses) {
    auto found = firm_suggest(env, container, addresses);
    if (!found) return std::nullopt;
    return *found;
}

}  // namespace norv
