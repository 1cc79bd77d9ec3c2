// Putting a downloaded and verified update package in place of the running
// program. A program installed from a Debian or RPM package hands the package
// to dpkg or rpm with administrator rights, asked for through pkexec, then a
// password dialog fed to sudo, then sudo on the terminal; any other program
// runs from an AppImage, whose file is replaced directly: the running file is
// moved into a private folder on the same file system, the new one written
// in its place, and the old one moved back when that fails.
//
// Synchronous: the calls block their thread for as long as the package tools
// and the password dialogs run. Run them on a blocking pool, never on a
// thread that others wait for.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "norv-app/lifecycle/update_check.h"
#include "norv-app/lifecycle/updater_error.h"

namespace norv::updater {

struct Installer {
    // TMPDIR, XDG_CACHE_HOME and HOME name the folders tried for temporary
    // folders; the tools start through its spawner with its environment and
    // it takes the log lines.
    brund::Env env;
    // The package kind word this program was installed as ("deb", "rpm",
    // "appimage", ...); every word but deb and rpm takes the AppImage path.
    std::string package_kind;
    // Where pkexec, zenity, kdialog, sudo, dpkg and rpm are. Never looked up
    // in PATH: a folder the user can write early in PATH would let a
    // stand-in sudo or password dialog take the user's password. Only tests
    // point it elsewhere.
    std::filesystem::path tools_folder = "/usr/bin";
    // Called on the AppImage path once the running file has been moved
    // aside, before the new one is written; for tests that change the file
    // system at that moment.
    std::function<void()> moved_aside{};
};

// The places tried in order for a temporary folder: TMPDIR (else /tmp), the
// user's cache folder (XDG_CACHE_HOME when absolute, else ~/.cache; left
// out without either), the folder of `extract_path`.
std::vector<std::filesystem::path> temp_dir_candidates(const brund::Env& env,
                                                       const std::filesystem::path& extract_path);

// Installs `bytes` for the program at `extract_path` (the AppImage file, or
// the program's executable). Temporary folders are gone afterwards, except
// after PreviousAppLeft, whose path names the kept previous AppImage.
std::expected<void, UpdaterError> updater_install(const Installer& installer,
                                                  const std::filesystem::path& extract_path,
                                                  std::string_view bytes);

// The same for the update's extract path, by the package kind this program
// was installed as, with the update's environment.
std::expected<void, UpdaterError> updater_install(const Update& update, std::string_view bytes);

// A package handed to `program` ("dpkg", "rpm") with `option` ("-i", "-U")
// as root; `kind_word` ("deb", "rpm") names the temporary folder and file.
std::expected<void, UpdaterError> updater_install_linux(const Installer& installer,
                                                        const std::filesystem::path& extract_path,
                                                        std::string_view bytes, std::string_view program,
                                                        std::string_view option, std::string_view kind_word);

}  // namespace norv::updater
