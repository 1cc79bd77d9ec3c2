// Turns the bytes of settings.json into the settings record, taking over key
// by key whatever norv can use: files of this and earlier versions, edited
// by hand, damaged, or written by the macOS edition (Carbon shortcuts, other
// key names, values norv does not have). Pure: reads and writes no file.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/forward.h"
#include "norv-core/settings.h"

namespace norv {

// What the import did not take over unchanged. Every list is sorted by key
// (byte order, stable); keys are member names as they stand in the file, or
// the field key they were mapped to.
struct SettingsImportReport {
    struct Reset {
        std::string key;
        std::string reason;
        friend bool operator==(const Reset&, const Reset&) = default;
    };
    struct Approximated {
        std::string key;
        std::string found;
        std::string used;
        friend bool operator==(const Approximated&, const Approximated&) = default;
    };
    struct CarbonConverted {
        std::string key;
        std::string accelerator;
        friend bool operator==(const CarbonConverted&, const CarbonConverted&) = default;
    };

    std::vector<Reset> reset;              // kept the default (or the reader's fallback)
    std::vector<std::string> not_carried;  // keys only the macOS edition has
    std::vector<std::string> unknown;      // keys no setting has
    std::vector<Approximated> approximated;
    std::vector<CarbonConverted> carbon_converted;

    // True when every value was taken over unchanged.
    bool empty() const {
        return reset.empty() && not_carried.empty() && unknown.empty() && approximated.empty() &&
               carbon_converted.empty();
    }

    friend bool operator==(const SettingsImportReport&, const SettingsImportReport&) = default;
};

struct SettingsImport {
    AppSettings settings;
    SettingsImportReport report;
};

// Drops a leading UTF-8 byte-order mark, parses the JSON strictly and calls
// import_mac_settings. Fails only when the text is no JSON or no object; a
// bad member never fails the import, it becomes a report entry.
std::expected<SettingsImport, SettingsTextError> import_settings_text(std::string_view bytes);
std::expected<SettingsImport, SettingsTextError> import_mac_settings(const brund::json::Value& value);

// The report as one line for the log, "clean" when it is empty.
std::string settings_import_report_text(const SettingsImportReport& report);

}  // namespace norv
