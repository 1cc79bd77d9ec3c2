// Which of the people with a voiceprint were invited to a meeting, by the
// names on its calendar event: names are compared as sets of folded tokens,
// so "Clara Jürgens" and "clara jurgens" are one person. Pure functions.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// One character lower-cased (Latin-1 letters by the simple rule, the rest
// by the full Unicode mapping) with the accented letters from ß to ü made
// plain; one to three characters.
std::string fold_name_char(char32_t c);

// The runs of Unicode letters and digits of the folded name.
std::set<std::string> name_tokens(std::string_view name);

// The indexes of the people who are the only candidate of some attendee
// (every token of the person's name is a token of the attendee's), in
// order, each once. A name without tokens matches nobody.
std::vector<std::size_t> seeded_participant_indexes(std::span<const std::string_view> people_names,
                                                    std::span<const std::string> attendee_names);

// The selected people themselves, as references into `people`.
template <class Person, class NameOf>
std::vector<std::reference_wrapper<const Person>> seed_calendar_participants(
    std::span<const Person> people, std::span<const std::string> attendee_names, NameOf name_of) {
    std::vector<std::string_view> names;
    names.reserve(people.size());
    for (const auto& person : people) names.emplace_back(name_of(person));
    std::vector<std::reference_wrapper<const Person>> selected;
    for (const std::size_t index : seeded_participant_indexes(names, attendee_names))
        selected.emplace_back(people[index]);
    return selected;
}

}  // namespace norv
