// The import of settings.json over any bytes. Whatever it takes over is
// stable: written as the settings file and imported again, it gives the
// same record with nothing to report.
#include "fuzz_check.h"
#include "norv-core/settings_import.h"
#include "norv-core/settings_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto imported = norv::import_settings_text(norv::fuzz::as_text(data, size));
    if (!imported) {
        FUZZ_CHECK(!imported.error().message().empty(), "an import failure without text");
        return 0;
    }
    (void)norv::settings_import_report_text(imported->report);
    const std::string file = norv::encode_settings_file(imported->settings);
    const auto again = norv::import_settings_text(file);
    FUZZ_CHECK(again, file + "\n" + again.error().message());
    FUZZ_CHECK(again->settings == imported->settings, file);
    FUZZ_CHECK(again->report.empty(), file + "\n" + norv::settings_import_report_text(again->report));
    return 0;
}
