// Until the window shell exists, a start without arguments settles the
// folders, imports settings.json and says what it found.
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "norv-core/folders.h"
#include "norv-core/settings_import.h"

namespace {

int print_build_info() {
    fmt::print("norv {} ({})\n", NORV_VERSION, NORV_BUILD_TYPE);
    return 0;
}

int settle_and_import() {
    const norv::AppFolders folders = norv::default_app_folders();
    if (auto made = norv::ensure_app_folders(folders); !made) {
        fmt::print(stderr, "norv: cannot create its folders: {}\n", made.error().message());
        return 1;
    }
    fmt::print("data folder: {}\nconfiguration folder: {}\n", folders.data_dir.string(),
               folders.config_dir.string());

    const auto path = folders.config_dir / "settings.json";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        fmt::print("settings: {} does not exist; defaults apply\n", path.string());
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        fmt::print("settings: {} cannot be read; defaults apply\n", path.string());
        return 0;
    }
    auto imported = norv::import_settings_text(bytes);
    if (!imported) {
        fmt::print("settings: {}; defaults apply\n", imported.error().message());
        return 0;
    }
    fmt::print("settings: {}\n", norv::settings_import_report_text(imported->report));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--build-info") == 0) return print_build_info();
    return settle_and_import();
}
