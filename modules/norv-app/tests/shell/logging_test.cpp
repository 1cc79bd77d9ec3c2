/*
 * Checks the application's log on disk and on the console: when the file is rotated, how the
 * filter text is read, and what a written line looks like. The rotation tests fill a temporary
 * folder and look at what rotate_log leaves there. The filter tests work on values alone, with an
 * environment made for the test. The logger tests write through a real logger into a temporary
 * file that plays the console, end the logger, and only then read both outputs back.
 */
#include "norv-app/shell/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"

namespace fs = std::filesystem;

namespace norv {
namespace {

// Replaces what the file held before, so a test can call it again for the next round. The stream
// closes on return, so file_size sees all the bytes.
void write_bytes(const fs::path& path, std::uintmax_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(static_cast<std::size_t>(size), fill);
}

// A file that cannot be opened gives an empty string, not an error.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string stream_text(std::FILE* file) {
    std::fflush(file);
    // A stream open for both needs a flush or a reposition between writing and reading, and
    // reading has to start at the beginning again.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// The limit itself is still allowed: log_rotation_bytes stays and one byte more moves. Sizes one
// byte apart tell the two rotations apart, since the older file must end up with the size of the
// second.
TEST(LogRotation, OnlyAFileLargerThanTheLimitMovesAndReplacesTheOlderOne) {
    brund::test::TempDir dir;
    const fs::path log = dir.path() / "norv.log";
    const fs::path old = dir.path() / "norv.log.1";
    write_bytes(log, log_rotation_bytes, 'a');
    EXPECT_EQ(rotate_log(dir.path()), std::nullopt);
    EXPECT_FALSE(fs::exists(old)) << "exactly the limit stays";

    write_bytes(log, log_rotation_bytes + 1, 'b');
    EXPECT_EQ(rotate_log(dir.path()), std::nullopt);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(fs::file_size(old), log_rotation_bytes + 1);

    write_bytes(log, log_rotation_bytes + 2, 'c');
    rotate_log(dir.path());
    EXPECT_EQ(fs::file_size(old), log_rotation_bytes + 2) << "the second rotation replaced the first";
    // Only "norv.log.1" is left, so rotation keeps one older file and no further numbers.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// std::nullopt from rotate_log means nothing went wrong, also when there was nothing to move. A
// value reports the failure, and the oversized log must then still be in place.
TEST(LogRotation, AFailedRenameIsReportedAndTheOldFileStays) {
    brund::test::TempDir dir;
    write_bytes(dir.path() / "norv.log", log_rotation_bytes + 1, 'a');
    // A folder with contents where the older file goes cannot be replaced.
    fs::create_directories(dir.path() / "norv.log.1" / "x");
    EXPECT_TRUE(rotate_log(dir.path()).has_value());
    EXPECT_EQ(fs::file_size(dir.path() / "norv.log"), log_rotation_bytes + 1);
}

struct FilterCase {
    std::string text;
    std::optional<LogFilter> filter;
};
// Found by googletest through the type's namespace; a failed case then shows its filter text
// instead of raw bytes.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.text;
}

class LogFilterParse : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterParse, ReadsLevelsAndAreas) {
    EXPECT_EQ(parse_log_filter(GetParam().text), GetParam().filter);
}

// A level alone sets the default; "area=level" sets one area and leaves the default at Info, as
// "norv::db=error" shows. Level names are lower case only, and an unknown level, an empty area or
// an empty text makes the whole filter invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilterParse,
    ::testing::Values(
        FilterCase{"debug", LogFilter{LogFilterLevel::Debug, {}}},
        FilterCase{"warn,norv=trace", LogFilter{LogFilterLevel::Warn, {{"norv", LogFilterLevel::Trace}}}},
        FilterCase{"norv::db=error", LogFilter{LogFilterLevel::Info, {{"norv::db", LogFilterLevel::Error}}}},
        FilterCase{"loud", std::nullopt}, FilterCase{"norv=loud", std::nullopt},
        FilterCase{"=debug", std::nullopt}, FilterCase{"DEBUG", std::nullopt}, FilterCase{"", std::nullopt}),
    brund::test::CaseName());

// "norv::db::open" lies under both "norv" and "norv::db", and the longer one decides, so it gets
// Error. Areas match in whole "::" parts: "norvish" only starts with the same letters and falls
// back to the default, Warn.
TEST(LogFilterLevels, TheLongestAreaWinsAndAnUnparseableValueIsInfo) {
    const LogFilter filter{LogFilterLevel::Warn,
                           {{"norv", LogFilterLevel::Debug}, {"norv::db", LogFilterLevel::Error}}};
    EXPECT_EQ(filter.level_for("norv"), LogFilterLevel::Debug);
    EXPECT_EQ(filter.level_for("norv::db::open"), LogFilterLevel::Error);
    EXPECT_EQ(filter.level_for("norvish"), LogFilterLevel::Warn);
    EXPECT_EQ(log_filter_from(brund::Env::for_test({{"NORV_LOG", "verbose"}})), LogFilter{});
    EXPECT_EQ(log_filter_from(brund::Env::for_test()), LogFilter{});
}

// The value itself is not read, so "no" turns colours off just as "1" does.
TEST(AppLogger, OnlyANonEmptyNoColorTurnsColoursOff) {
    EXPECT_TRUE(console_colours(brund::Env::for_test()));
    EXPECT_TRUE(console_colours(brund::Env::for_test({{"NO_COLOR", ""}})));
    EXPECT_FALSE(console_colours(brund::Env::for_test({{"NO_COLOR", "1"}})));
    EXPECT_FALSE(console_colours(brund::Env::for_test({{"NO_COLOR", "no"}})));
}

TEST(AppLogger, FileLinesCarryTheAreaConsoleLinesColourOnlyTheLevel) {
    brund::test::TempDir dir;
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    {
        // The inner block ends the logger before its output is read. The console stream still
        // belongs to the test, which reads it afterwards and closes it.
        auto logger = make_app_logger(dir.path() / "logs", LogFilter{LogFilterLevel::Debug, {}},
                                      {.console = console, .colours = true});
        logger->trace("not this one");
        logger->debug("opened {}", "norv.sqlite");
        logger->warn("careful");
    }
    const std::string file = file_text(dir.path() / "logs" / "norv.log");
    // Levels are padded on the left to five characters, hence the two spaces before WARN.
    // regex_match has to cover the whole text, so this also proves that the trace line was
    // filtered out.
    const std::regex file_lines(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG norv: opened norv\.sqlite
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN norv: careful
)");
    EXPECT_TRUE(std::regex_match(file, file_lines)) << file;
    const std::string shown = stream_text(console);
    std::fclose(console);
    // The escape sequence comes right after the time stamp, and the message that follows runs to
    // the line end without another one.
    EXPECT_NE(shown.find("Z \x1b["), std::string::npos) << "the level is coloured";
    EXPECT_NE(shown.find(" opened norv.sqlite\n"), std::string::npos);
    EXPECT_EQ(shown.find("norv: "), std::string::npos) << "no area on the console";
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
}

TEST(AppLogger, WithoutColoursAndWithoutAWritableFolderOnlyTheConsoleWrites) {
    brund::test::TempDir dir;
    // A plain file stands where the parent folder should be, so "logs" cannot be created below it,
    // whatever rights the test runs with.
    const fs::path blocker = dir.path() / "blocker";
    write_bytes(blocker, 1, 'x');
    std::FILE* console = std::tmpfile();
    {
        auto logger = make_app_logger(blocker / "logs", LogFilter{}, {.console = console, .colours = false});
        logger->info("still told");
        logger->debug("filtered out");
    }
    const std::string shown = stream_text(console);
    std::fclose(console);
    // The whole output must be this one line, which also shows that the debug message was dropped
    // by the default filter.
    EXPECT_TRUE(std::regex_match(shown, std::regex(R"(\S+Z  INFO still told\n)"))) << shown;
}

}  // namespace
}  // namespace norv
