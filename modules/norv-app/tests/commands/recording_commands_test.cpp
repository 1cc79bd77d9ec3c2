// The record buttons' commands and the save of an annotated screenshot.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../meeting_rows.h"
#include "dispatch_fixture.h"
#include "norv-storage/repo_context.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json;

// "\x89PNG\r\n\x1a\n" then "IHDR": the whole signature and a little more.
constexpr const char* png_base64 = "iVBORw0KGgpJSERS";
// The length is given outright: sixteen base64 characters without padding decode to 16 / 4 * 3 =
// 12 bytes, eight of signature and four of "IHDR".
constexpr std::string_view png_bytes = std::string_view("\x89PNG\r\n\x1a\nIHDR", 12);

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, so comparing with "old image" also fails when the file is gone.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RecordingCommands : public test::Dispatch {
protected:
    // Builds one meeting with a folder and a registered screenshot, and a second meeting that owns
    // none, which the ownership test needs.
    RecordingCommands() {
        test::MeetingRow row;
        folder = app.dir.path() / "data" / "recordings" / "m1";
        fs::create_directories(folder / "screenshots");
        row.recording_path = folder.string();
        meeting_id = test::store_meeting(app.state->db, row);
        other_id = test::store_meeting(app.state->db, {});
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the row is added.
        std::ofstream(folder / "screenshots" / "shot.png", std::ios::binary) << "old image";
        auto added = add_screenshots(app.state->db, meeting_id,
                                     std::vector{ScreenshotFile{folder / "screenshots" / "shot.png", 5}});
        EXPECT_TRUE(added);
        auto listed = list_screenshot_files(app.state->db, meeting_id);
        EXPECT_TRUE(listed && listed->size() == 1u);
        // A constructor can't use the ASSERT macros, which return, so a failed listing is only
        // recorded above and the id falls back to 0 instead of reading an empty list.
        screenshot_id = listed && !listed->empty() ? *(*listed)[0].first.id : 0;
    }
    // An id of 0 stands for the fixture's own meeting or screenshot, so a literal 0 can't be sent
    // through here. The text goes into the JSON unescaped and must hold no quotes or backslashes.
    CommandAnswer save(std::string_view base64, std::int64_t meeting = 0, std::int64_t screenshot = 0) {
        const std::string payload =
            fmt::format(R"({{"meetingId":{},"screenshotId":{},"pngBase64":"{}"}})",
                        meeting ? meeting : meeting_id, screenshot ? screenshot : screenshot_id, base64);
        return call("save_screenshot_annotation", json(payload.c_str())).answer();
    }
    fs::path shot() const { return folder / "screenshots" / "shot.png"; }

    fs::path folder;
    std::int64_t meeting_id = 0;
    std::int64_t other_id = 0;
    std::int64_t screenshot_id = 0;
};

// The bare base64, the same with a data URL prefix and the same with that prefix twice must all
// end as the same twelve bytes.
TEST_F(RecordingCommands, TheAnnotatedImageReplacesTheScreenshotWholly) {
    for (const std::string& text :
         {std::string(png_base64), "data:image/png;base64," + std::string(png_base64),
          "data:image/png;base64,data:image/png;base64," + std::string(png_base64)}) {
        // Old content and an empty event list in each round make the checks below prove this
        // round's save, not an earlier one's.
        std::ofstream(shot(), std::ios::binary) << "old image";
        app.events->clear();
        EXPECT_TRUE(save(text)) << text;
        EXPECT_EQ(read(shot()), png_bytes) << text;
        EXPECT_FALSE(fs::exists(folder / "screenshots" / "shot.png.tmp"));
        EXPECT_EQ(app.events->payloads("norv://meeting-changed"),
                  (std::vector<std::string>{fmt::format(R"({{"meetingId":{}}})", meeting_id)}));
    }
}

TEST_F(RecordingCommands, WhatIsNoWholePngIsRefusedAndNothingIsWritten) {
    struct Case {
        std::string base64;
        std::string error;
    };
    // The decoder's own texts come first, with offsets counted from 0: "*" is character 42 at
    // offset 4. Nine characters leave one over after two groups, and its six bits can't fill a
    // byte. In "Ggp=" three symbols carry 18 bits for two bytes, and "p", value 41, sets one of
    // the two spare bits.
    const Case cases[] = {
        {"iVBORw0KGgpJSER", "Invalid padding"},
        {"iVBORw0KGgpJSERS=", "Invalid padding"},
        {"iVBO*w0K", "Invalid symbol 42, offset 4."},
        {"iVB=Rw0K", "Invalid symbol 61, offset 3."},
        {"iVBORw0KG", "Invalid input length: 9"},
        {"iVBORw0KGgp=", "Invalid last symbol 112, offset 10."},
        // A JPEG, and a text that starts like a PNG but breaks off within
        // its signature.
        {"/9j/4AAQSkZJRg==", "Invalid PNG data."},
        {"iVBORw==", "Invalid PNG data."},
        {"iVBORw0KGgA=", "Invalid PNG data."},
        {"", "Invalid PNG data."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(save(c.base64)), c.error) << c.base64;
    EXPECT_EQ(read(shot()), "old image");
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 0u);
}

TEST_F(RecordingCommands, OnlyAnExistingScreenshotOfTheMeetingIsReplaced) {
    // The screenshot id is valid here and only the meeting is wrong, so a lookup by screenshot id
    // alone would not pass.
    EXPECT_EQ(error_of(save(png_base64, other_id)), "The screenshot is no longer available.");
    EXPECT_EQ(error_of(save(png_base64, meeting_id, 987654)), "The screenshot is no longer available.");
    // The row stays and only its file goes. The save must then fail rather than create the file
    // anew.
    fs::remove(shot());
    EXPECT_EQ(error_of(save(png_base64)), "The screenshot is no longer available.");
    EXPECT_FALSE(fs::exists(shot()));
}

TEST_F(RecordingCommands, AnImageBeyondTheLimitIsRefusedUndecoded) {
    // Just over the limit: the text of 32 MiB and a group more.
    std::string huge((32u << 20) / 3 * 4 + 8, 'A');
    EXPECT_EQ(error_of(save(huge)), "The image is too large.");
    EXPECT_EQ(read(shot()), "old image");
}

TEST_F(RecordingCommands, TogglingWhileARecordingFinishesDoesNothing) {
    // The state is set by hand through a temporary that ends with the statement, so the status
    // isn't held while the command runs.
    app.state->lock_status()->recording.state = RecordingState::Stopping;
    EXPECT_EQ(value_of("toggle_recording"), nullptr);
    EXPECT_EQ(app.state->lock_status()->recording.state, RecordingState::Stopping);
    app.state->lock_status()->recording.state = RecordingState::Recording;
    // Starting during a recording is likewise answered with null, not with an error, and leaves
    // the state alone.
    EXPECT_EQ(value_of("start_recording"), nullptr);
    EXPECT_EQ(app.state->lock_status()->recording.state, RecordingState::Recording);
}

}  // namespace
}  // namespace norv
