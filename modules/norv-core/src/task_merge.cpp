/*
 * Pairs newly extracted tasks with stored ones, each stored task going to at most one new task and
 * only within the same kind. plan_task_merge runs three passes from strict to loose: equal
 * normalized text, equal normalized source quote, then word overlap, best score first. The passes
 * share the plan and the stored_paired flags, so a pair made early is never undone and later
 * passes see only what is left. The result has one slot per extracted task, holding a stored
 * position or nothing.
 */
#include "norv-core/task_merge.h"

#include <algorithm>
#include <set>

#include "brund-support/text.h"

namespace norv {

namespace {

// Inclusive: 3 shared words out of 5 distinct ones give exactly 0.6 and still count.
constexpr double similarity_threshold = 0.6;

// The views point into the text passed in, so that string must outlive the set and stay unchanged.
std::set<std::string_view> word_set(std::string_view normalized) {
    std::set<std::string_view> words;
    std::size_t start = 0;
    while (start <= normalized.size()) {
        // min turns "not found" into the end of the text. For "fix bug" the words are 0 to 3 and 4
        // to 7; start then becomes 8, past the size of 7, and the loop ends.
        const std::size_t end = std::min(normalized.find(' ', start), normalized.size());
        if (end > start) {
            words.insert(normalized.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

double similarity_of_sets(const std::set<std::string_view>& a, const std::set<std::string_view>& b) {
    // Texts without words resemble nothing, not even each other; this also keeps 0/0 out of the
    // division below.
    if (a.empty() || b.empty()) {
        return 0.0;
    }
    std::size_t shared = 0;
    for (const auto& word : a) {
        shared += b.count(word);
    }
    // Shared words are in both sizes, so they come off once: two sets of 4 with 3 in common have 5
    // distinct words, a score of 0.6.
    const std::size_t distinct = a.size() + b.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(distinct);
}

struct Keyed {
    std::string key;  // empty: matches nothing
    ActionItemKind kind;
};

// One exact-match pass: every new item without a partner takes the first
// unpaired stored item of its kind with the same non-empty key.
void pair_equal_keys(const std::vector<Keyed>& stored, const std::vector<Keyed>& extracted,
                     std::vector<bool>& stored_paired, TaskMergePlan& plan) {
    for (std::size_t n = 0; n < extracted.size(); ++n) {
        if (plan[n] || extracted[n].key.empty()) {
            continue;
        }
        for (std::size_t s = 0; s < stored.size(); ++s) {
            // Duplicates pair off in order: two new items with one key take two different stored
            // items, and a third stays without a partner if there are no more.
            if (!stored_paired[s] && stored[s].kind == extracted[n].kind &&
                stored[s].key == extracted[n].key) {
                plan[n] = s;
                stored_paired[s] = true;
                break;
            }
        }
    }
}

std::vector<Keyed> text_keys(std::span<const TaskMergeItem> items) {
    std::vector<Keyed> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        keys.push_back({normalize_task_text(item.text), item.kind});
    }
    return keys;
}

// The sets view the strings inside `keys`, so that vector must stay alive and unmodified while
// they are in use.
std::vector<std::set<std::string_view>> word_sets(const std::vector<Keyed>& keys) {
    std::vector<std::set<std::string_view>> sets;
    sets.reserve(keys.size());
    for (const auto& keyed : keys) {
        sets.push_back(word_set(keyed.key));
    }
    return sets;
}

std::vector<Keyed> quote_keys(std::span<const TaskMergeItem> items) {
    std::vector<Keyed> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        // A missing quote still gets an entry, with an empty key, so positions keep matching those
        // of `items`.
        keys.push_back(
            {item.source_quote ? normalize_task_text(*item.source_quote) : std::string(), item.kind});
    }
    return keys;
}

}  // namespace

// Lower-cases letters and digits and reduces every run of other characters to one space: "Fix: the
// BUG!" becomes "fix the bug", and "don't" becomes "don t".
std::string normalize_task_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool separator_pending = false;
    for (std::size_t i = 0; i < text.size();) {
        const brund::Utf8Char ch = brund::decode_utf8(text, i);
        i += ch.size;
        if (!ch.well_formed || !brund::is_letter_or_digit(ch.value)) {
            separator_pending = true;
            continue;
        }
        // The space waits for the next letter or digit, so none is left at the start or end to
        // spoil a comparison of keys.
        if (separator_pending && !out.empty()) {
            out.push_back(' ');
        }
        brund::append_char_lower(out, ch.value);
        separator_pending = false;
    }
    return out;
}

// Gives the same measure as the last pass of plan_task_merge, which builds its word sets once
// instead of normalizing again for each pair.
double task_text_similarity(std::string_view a, std::string_view b) {
    const std::string norm_a = normalize_task_text(a);
    const std::string norm_b = normalize_task_text(b);
    return similarity_of_sets(word_set(norm_a), word_set(norm_b));
}

TaskMergePlan plan_task_merge(std::span<const TaskMergeItem> stored,
                              std::span<const TaskMergeItem> extracted) {
    TaskMergePlan plan(extracted.size());
    std::vector<bool> stored_paired(stored.size(), false);

    const std::vector<Keyed> stored_texts = text_keys(stored);
    const std::vector<Keyed> extracted_texts = text_keys(extracted);
    pair_equal_keys(stored_texts, extracted_texts, stored_paired, plan);
    // Runs after the text pass, so an equal quote cannot take a stored item that an equal text has
    // already claimed.
    pair_equal_keys(quote_keys(stored), quote_keys(extracted), stored_paired, plan);

    const auto stored_words = word_sets(stored_texts);
    const auto extracted_words = word_sets(extracted_texts);
    struct Candidate {
        double score;
        std::size_t new_position;
        std::size_t stored_position;
    };
    std::vector<Candidate> candidates;
    for (std::size_t n = 0; n < extracted.size(); ++n) {
        if (plan[n]) {
            continue;
        }
        for (std::size_t s = 0; s < stored.size(); ++s) {
            if (stored_paired[s] || stored[s].kind != extracted[n].kind) {
                continue;
            }
            const double score = similarity_of_sets(extracted_words[n], stored_words[s]);
            if (score >= similarity_threshold) {
                candidates.push_back({score, n, s});
            }
        }
    }
    // Positions break ties, which makes the order total: the unstable sort then gives the same
    // plan for the same input.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        if (x.score != y.score) {
            return x.score > y.score;
        }
        if (x.new_position != y.new_position) {
            return x.new_position < y.new_position;
        }
        return x.stored_position < y.stored_position;
    });
    // Greedy from the best score down. If new 0 scores 0.75 and new 1 scores 0.8 against stored 0,
    // new 1 takes it, and new 0 falls back to its next candidate or stays unpaired.
    for (const auto& candidate : candidates) {
        if (!plan[candidate.new_position] && !stored_paired[candidate.stored_position]) {
            plan[candidate.new_position] = candidate.stored_position;
            stored_paired[candidate.stored_position] = true;
        }
    }
    return plan;
}

}  // namespace norv
