/*
 * Pins the text the program prints about its own build, and the rules behind it. The run variant
 * is derived from the end of the application identifier, the text is formatted from that, a
 * command-line switch asks for it, and a writer reports success as an exit-style number. The tests
 * take these steps one at a time, with literal expected text.
 */
#include "norv-app/shell/build_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "norv-app/state/app_state.h"

namespace norv {
namespace {

// Order, spelling and the final newline are all compared. A new version number has to be changed
// here and in the second literal further down.
TEST(BuildInfo, this_build_prints_its_six_lines) {
    EXPECT_EQ(format_build_info(current_build_info()),
              "version=0.19.5\narch=x86_64\nos=linux\nidentifier=app.norv.desktop\nvariant=normal\n"
              "voiceprint=sherpa-192\n");
}

TEST(BuildInfo, the_variant_follows_the_identifier_suffix) {
    struct Case {
        std::string_view identifier;
        RunVariant variant;
    };
    // Only the end of the identifier counts, with its dot: ".ci" alone is enough,
    // "app.norv.desktopci" is not. Case and a trailing space matter too.
    const Case cases[] = {
        {"app.norv.desktop", RunVariant::Normal},
        {"app.norv.desktop.ci", RunVariant::Ci},
        {"app.norv.desktop.probe", RunVariant::Probe},
        {"app.norv.ci.probe", RunVariant::Probe},  // the longer suffix is tested first
        {"app.norv.probe.ci", RunVariant::Ci},
        {".ci", RunVariant::Ci},
        {".probe", RunVariant::Probe},
        {"ci", RunVariant::Normal},  // shorter than the suffix
        {"probe", RunVariant::Normal},
        {"", RunVariant::Normal},
        {"app.norv.desktop.CI", RunVariant::Normal},  // raw text, case kept
        {"app.norv.desktop.ci ", RunVariant::Normal},
        {"app.norv.desktopci", RunVariant::Normal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_variant_for_identifier(c.identifier), c.variant) << c.identifier;
        EXPECT_EQ(build_info_for_identifier(c.identifier).variant, to_text(c.variant)) << c.identifier;
    }
    // Just the identifier and variant lines differ from the text of this build.
    EXPECT_EQ(format_build_info(build_info_for_identifier("a.ci.probe")),
              "version=0.19.5\narch=x86_64\nos=linux\nidentifier=a.ci.probe\nvariant=probe\n"
              "voiceprint=sherpa-192\n");
}

TEST(BuildInfo, only_the_exact_switch_asks_for_it) {
    struct Case {
        std::vector<std::string> args;
        bool requested;
    };
    const Case cases[] = {
        {{"--build-info"}, true},
        {{"--background", "--build-info"}, true},
        {{"--", "norv://tasks/new", "--build-info"}, true},  // anywhere in the list
        {{}, false},
        {{"--background"}, false},
        {{"--build-info=1"}, false},
        {{"--BUILD-INFO"}, false},
        {{"-build-info"}, false},
        {{"--build-info "}, false},
    };
    for (const Case& c : cases) {
        // argv needs writable characters, but the case is const. The pointers are good for this
        // round only, and the copies must not change once they are taken.
        std::vector<std::string> copies = c.args;
        std::vector<char*> argv;
        for (std::string& arg : copies) argv.push_back(arg.data());
        EXPECT_EQ(build_info_requested(argv), c.requested) << (c.args.empty() ? "(none)" : c.args.back());
    }
}

TEST(BuildInfo, writing_the_text_reports_whether_it_reached_the_output) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(write_build_info(file), 0);
    // A stream that was written to must be repositioned before it is read.
    std::rewind(file);
    std::string written(256, '\0');
    // The text has 101 bytes, so 256 leave room; the string is then cut to what was read.
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_EQ(written, format_build_info(current_build_info()));

    // A full device takes the buffered bytes and fails the flush.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // The write itself may seem to succeed while the bytes sit in the buffer, so the result has to
    // include the flush.
    EXPECT_EQ(write_build_info(full), 1);
    std::fclose(full);
}

}  // namespace
}  // namespace norv
