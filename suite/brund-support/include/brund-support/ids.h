// The suite's programs and the identities (URNs) of the nodes and catalog
// entries they share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brund {

// The suite's programs; "core" stands for the shared store itself.
enum class SuiteApp : std::uint8_t { Norv, Wesk, Sorle, Core, Quav };

// Every value, in declaration order.
inline constexpr std::array<SuiteApp, 5> all_suite_apps{SuiteApp::Norv, SuiteApp::Wesk, SuiteApp::Sorle,
                                                        SuiteApp::Core, SuiteApp::Quav};

// "norv", "wesk", "sorle", "core", "quav".
std::string_view suite_app_text(SuiteApp app);

// Exact, case-sensitive match of a text form; none for anything else.
std::optional<SuiteApp> suite_app_parse(std::string_view text);

// Identity of a graph node or catalog entry. The id is always held in lower
// case (brund::to_lower, the full Unicode mapping); build one with make() or
// urn_parse().
struct Urn {
    SuiteApp app = SuiteApp::Core;
    std::string type;
    std::string id;

    static Urn make(SuiteApp app, std::string type, std::string_view id);

    // "brund:{app}/{type}/{id}"
    std::string text() const;

    friend bool operator==(const Urn&, const Urn&) = default;
};

// "brund:" then an app text, "/", a non-empty type, "/", a non-empty id (which
// may itself hold "/"). None for anything else; never an error.
std::optional<Urn> urn_parse(std::string_view text);

}  // namespace brund
