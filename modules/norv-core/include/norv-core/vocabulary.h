// The cleaned form of the user's custom vocabulary, as transcription and the
// AI steps take it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "norv-core/settings.h"

namespace norv {

// The entries with collapsed white space, in their order; blank entries and
// entries equal to an earlier one after lower-casing are dropped (the first
// form wins). Pure; the input is not changed.
std::vector<std::string> custom_vocabulary_terms(std::span<const std::string> entries);

// The same rule over the settings' `custom_vocabulary`.
std::vector<std::string> custom_vocabulary_terms(const AppSettings& settings);

}  // namespace norv
