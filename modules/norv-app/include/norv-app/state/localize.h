// The interface language of the user's texts. Texts are written in English in
// the code and translated through one table when the interface is German.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// The effective interface language: set once the settings are read (and
// again when they change); English until then.
void set_interface_language_german(bool german);
bool ui_language_is_german();

// `text` translated when the interface is German and the table has it, with
// "%@", "%1$@", "%2$@", … and "%lld" replaced by `values` in order.
std::string localize(std::string_view text, std::initializer_list<std::string_view> values = {});

// The English text and, when the table has it, its German translation.
std::vector<std::string> localized_variants(std::string_view text);

// The German text of `english` in the table, if any.
std::optional<std::string> german_text(std::string_view english);

// Replaces the translation table (English source → German text).
void install_german_translations(std::map<std::string, std::string, std::less<>> table);

}  // namespace norv
