/*
 * Matches people to the attendees of a calendar event by comparing their names as sets of folded
 * words. A name is folded character by character and then cut into tokens, and a person fits an
 * attendee when the person's tokens all occur among the attendee's. An attendee whom more than one
 * person fits selects nobody, so an ambiguous name adds no one. Nothing is kept between calls.
 */
#include "norv-detect/calendar_match.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "brund-support/text.h"
#include "norv-core/name_folding.h"

namespace norv {

namespace {

bool is_token_char(char32_t c) {
    const auto point = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(point);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_subset(const std::set<std::string>& part, const std::set<std::string>& whole) {
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

}  // namespace

std::string fold_name_char(char32_t c) {
    return fold_char(c);
}

std::set<std::string> name_tokens(std::string_view name) {
    // The whole name is folded before it is cut, because a character folds to a string and the cut
    // must judge the folded text.
    std::string folded;
    for (std::size_t at = 0; at < name.size();) {
        const auto ch = brund::decode_utf8(name, at);
        folded += fold_name_char(ch.value);
        at += ch.size;
    }
    std::set<std::string> tokens;
    std::string token;
    for (std::size_t at = 0; at < folded.size();) {
        const auto ch = brund::decode_utf8(folded, at);
        if (is_token_char(ch.value)) {
            token.append(folded, at, ch.size);
        } else if (!token.empty()) {
            tokens.insert(std::move(token));
            token.clear();
        }
        at += ch.size;
    }
    if (!token.empty()) tokens.insert(std::move(token));
    return tokens;
}

std::vector<std::size_t> seeded_participant_indexes(std::span<const std::string_view> people_names,
                                                    std::span<const std::string> attendee_names) {
    if (people_names.empty() || attendee_names.empty()) return {};
    std::vector<std::set<std::string>> attendees;
    attendees.reserve(attendee_names.size());
    for (const auto& name : attendee_names) attendees.push_back(name_tokens(name));

    // Per attendee: its one candidate so far, or none; `crowded` once a second appears.
    std::vector<std::optional<std::size_t>> candidate(attendees.size());
    std::vector<bool> crowded(attendees.size(), false);
    for (std::size_t person = 0; person < people_names.size(); ++person) {
        const auto tokens = name_tokens(people_names[person]);
        // The empty set is a subset of every set, so a person without tokens would fit, and crowd,
        // every attendee.
        if (tokens.empty()) continue;
        for (std::size_t i = 0; i < attendees.size(); ++i) {
            if (!is_subset(tokens, attendees[i])) continue;
            if (candidate[i]) {
                crowded[i] = true;
            } else {
                candidate[i] = person;
            }
        }
    }
    std::vector<bool> selected(people_names.size(), false);
    for (std::size_t i = 0; i < attendees.size(); ++i) {
        // With people "Ann" and "Ann Lee", the attendee "Ann Lee" fits both and selects neither,
        // while the attendee "Ann" fits only the first and selects it.
        if (candidate[i] && !crowded[i]) selected[*candidate[i]] = true;
    }
    std::vector<std::size_t> indexes;
    for (std::size_t person = 0; person < selected.size(); ++person) {
        if (selected[person]) indexes.push_back(person);
    }
    return indexes;
}

}  // namespace norv
