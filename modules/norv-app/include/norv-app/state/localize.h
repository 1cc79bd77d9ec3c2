// The interface language of the user's texts. Texts are written in English in
// the code and translated through one table built into the program when the
// interface is German.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brund-support/env.h"

namespace norv {

// Hashes texts with the process's random seed; looks up by string_view
// without a copy.
struct TranslationHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
};

// English text → German text.
using TranslationTable = std::unordered_map<std::string, std::string, TranslationHash, std::equal_to<>>;

// The table as stored in the program: one JSON object of English texts to
// German texts, one entry a line.
extern const std::string_view german_texts_json;

// Reads a stored table: a JSON object of strings to strings, nothing but
// white space after it, and no key given twice.
std::expected<TranslationTable, std::string> read_translation_table(std::string_view json);

// The program's table, read on first use and kept for the process's life.
// When the stored text does not read, the table is empty and every text
// stays English.
const TranslationTable& translation_table();

// The German text of `english` in the program's table: exact bytes, no
// trimming or case folding.
std::optional<std::string> german_text(std::string_view english);

// "de" when the first preferred locale of `env`'s environment begins with
// "de" in any letter case, else "en" (also when none is set).
std::string system_ui_language(const brund::Env& env);

// Sets the interface language: a present, non-empty `setting` unchanged,
// otherwise the system language of `env`. Only exactly "de" means German.
void set_ui_language(const brund::Env& env, std::optional<std::string_view> setting);
bool ui_language_is_german();

// Fills the placeholders of `text` with `values`: "%@", "%d", "%lld", … in
// order, "%N$@" (and the like) with the N-th value, "%%" as "%". A missing
// value gives an empty text; what is no placeholder is written back.
std::string format_placeholders(std::string_view text, std::span<const std::string_view> values);

// `text` in German when the interface is German and the table has it, with
// its placeholders filled by `values`.
std::string localize(std::string_view text, std::initializer_list<std::string_view> values = {});

// The English text and, when the table has it, its German text: for
// recognising a text that was stored in either language.
std::vector<std::string> text_variants(std::string_view text);

}  // namespace norv
