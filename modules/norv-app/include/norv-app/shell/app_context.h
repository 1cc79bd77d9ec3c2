// The constant description of norv the window shell starts with: who the
// program is, where its pages come from and the settings of its deep-link
// and updater components. Built once, before any window exists; never
// changed afterwards, so any thread may read it without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "brund-json/forward.h"
#include "brund-support/semver.h"

namespace norv {

struct PackageIdentity {
    std::string name;
    brund::SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct ShellConfig {
    std::string product_name;
    std::string main_program_name;
    std::string version;
    std::string identifier;
    // A development build loads its pages from here instead of the embedded
    // front end.
    std::string development_url;
    // Read only by the build, which embeds the files found there.
    std::string front_end_folder;
    // No window comes from the configuration: the shell code creates each
    // one under its label (window_profiles.h).
    std::vector<std::string> windows;
    // No script object of the shell is put into pages: they bring their own
    // client code.
    bool global_page_script = false;
    // The GTK application itself carries no id; the single instance owns a
    // bus name of its own (app_identifier_for).
    bool gtk_application_id = false;
    std::vector<std::string> bundle_icons;
    // Installed beside the main program.
    std::vector<std::string> external_programs;
    // Component name to its settings: "deep-link" and "updater".
    std::map<std::string, brund::json::Value, std::less<>> component_settings;
};

struct AppContext {
    ShellConfig config;
    PackageIdentity package;
    // The program mark at 32 x 32 for every window that sets no icon of its
    // own: the bundle's 32-pixel PNG file, which the shell decodes
    // (window_icon.h), since decoding images is GTK's.
    std::span<const std::uint8_t> default_window_icon;
};

// The one URL scheme the program claims on the desktop.
inline constexpr std::string_view deep_link_scheme = "norv";

// Every value is a constant of this build; one that does not parse is a
// fault of the build and throws std::logic_error.
AppContext build_app_context();

}  // namespace norv
