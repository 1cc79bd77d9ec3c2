/*
 * Turns raw vocabulary entries into a list of distinct, non-empty terms in input order. The
 * settings overload forwards to the span overload.
 */
#include "norv-core/vocabulary.h"

#include <unordered_set>

#include "brund-support/text.h"

namespace norv {

std::vector<std::string> custom_vocabulary_terms(std::span<const std::string> entries) {
    std::vector<std::string> terms;
    std::unordered_set<std::string> seen;
    for (const auto& entry : entries) {
        std::string term = brund::collapse_white_space(entry);
        // The lower-cased form only detects duplicates: "Norv" followed by "norv" yields just
        // "Norv", the first spelling.
        if (term.empty() || !seen.insert(brund::to_lower(term)).second) {
            continue;
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

std::vector<std::string> custom_vocabulary_terms(const AppSettings& settings) {
    return custom_vocabulary_terms(std::span<const std::string>(settings.custom_vocabulary));
}

}  // namespace norv
