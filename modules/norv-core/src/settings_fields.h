// The key table of AppSettings, shared by the readers, the writers and the
// settings import.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "norv-core/settings.h"

namespace norv::settings_fields {

// Position of a key in field order; the alias "ignoredBundleIDs" is not a
// key of the table.
std::optional<std::size_t> index_of(std::string_view key);
std::string_view key_at(std::size_t index);

// Reads the value by the field's rule into that field of the record.
std::expected<void, std::string> read(std::size_t index, AppSettings& settings,
                                      const brund::json::Value& value);

}  // namespace norv::settings_fields
