/*
 * Follows dropped files from the drop to their later use: a DropRegistry keeps the full paths
 * under a fresh id, the window is sent that id with bare file names, and dropped_files turns the
 * id back into paths. emit_file_drop joins these steps, so its tests cut the id out of the sent
 * JSON and look it up in the same registry. The remaining tests are tables for the helpers around
 * it: the JSON notice for drag events, the check that a path lies inside a folder, run on real
 * files and links, and the choice of audio files by name.
 */
#include "norv-app/shell/file_drops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// The same answer serves a drop pushed out by newer ones and an id that was never given out, so a
// caller can't tell the two apart.
constexpr std::string_view gone_text = "The dropped files are no longer available. Please drop them again.";

bool is_drop_id(const std::string& id) {
    // The length is checked first, which makes id[12] valid. The form is 32 lowercase hex digits
    // with a 4 as the thirteenth, like a version 4 UUID without its dashes.
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos && id[12] == '4';
}

TEST(DropRegistry, keeps_the_eight_most_recent_drops) {
    DropRegistry registry;
    std::vector<std::string> ids;
    // The ninth add pushes out the first drop. The file name is the same in each, so only the
    // folder number tells which drop came back.
    for (int i = 1; i <= 9; ++i)
        ids.push_back(registry.add({fs::path("/drops") / std::to_string(i) / "a.wav"}));

    EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), 9u);
    for (const std::string& id : ids) EXPECT_TRUE(is_drop_id(id)) << id;
    const auto first = dropped_files(registry, ids[0]);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), gone_text);
    // Drops count from 1 and ids from 0: drop 2, the oldest one left, is ids[1].
    for (int i = 2; i <= 9; ++i) {
        const auto paths = dropped_files(registry, ids[i - 1]);
        ASSERT_TRUE(paths.has_value()) << "drop " << i;
        EXPECT_EQ(*paths, Paths{fs::path("/drops") / std::to_string(i) / "a.wav"});
    }
}

TEST(DropRegistry, a_drop_can_be_fetched_again_and_only_by_its_exact_id) {
    DropRegistry registry;
    // Unsorted and with one path twice, so the comparison fails if the registry sorts the paths or
    // removes duplicates.
    const Paths dropped{"/home/u/b.mp3", "/home/u/a.m4a", "/home/u/b.mp3"};
    const std::string id = registry.add(dropped);
    EXPECT_EQ(dropped_files(registry, id), dropped);
    EXPECT_EQ(dropped_files(registry, id), dropped);

    std::string upper = id;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Wrong case, one digit short, one digit too many and empty: neither a prefix nor a longer
    // string may match.
    for (const std::string& wrong : {upper, id.substr(0, 31), id + "0", std::string()})
        EXPECT_EQ(dropped_files(registry, wrong), std::unexpected(std::string(gone_text))) << wrong;
}

struct Emitted {
    std::string event;
    std::string payload;
};

TEST(EmitFileDrop, a_drop_is_kept_and_announced_with_names_and_position) {
    DropRegistry registry;
    brund::test::EnvLog log;
    std::vector<Emitted> emitted;
    const EmitToWindow emit = [&](std::string_view event,
                                  std::string payload) -> std::expected<void, std::string> {
        // The event name is copied because the view need not stay valid after the call.
        emitted.push_back({std::string(event), std::move(payload)});
        return {};
    };
    // These events carry a path as well, so it is the kind alone that keeps them from being
    // announced.
    for (DragDropKind kind : {DragDropKind::Enter, DragDropKind::Over, DragDropKind::Leave})
        emit_file_drop(&registry, {.kind = kind, .paths = {"/a/x.wav"}, .x = 1, .y = 2}, emit, log.env);
    EXPECT_TRUE(emitted.empty());

    // Each path tests one naming rule: the extension is lowercased, a leading dot starts no
    // extension, a trailing dot gives an empty one, ".." has no file name to show, and a byte that
    // is not UTF-8 must not reach the JSON.
    const Paths paths{"/rec/Report.Final.M4A", "/home/u/.bashrc", "/home/u/notes.", "/home/u/..",
                      "/tmp/bad\xff.wav"};
    emit_file_drop(
        &registry,
        {.kind = DragDropKind::Drop, .paths = paths, .x = 12.5, .y = std::numeric_limits<double>::infinity()},
        emit, log.env);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "norv://file-drop");
    const std::string& payload = emitted[0].payload;
    const std::string prefix = R"({"dropId":")";
    ASSERT_TRUE(payload.starts_with(prefix)) << payload;
    // The id directly follows the prefix. The assertion before it matters, as substr throws when
    // its start lies past the end.
    const std::string id = payload.substr(prefix.size(), 32);
    EXPECT_TRUE(is_drop_id(id)) << payload;
    // No folder appears in the payload. The byte ff turns into the replacement character ef bf bd,
    // and the infinite y into null, since JSON has no infinity. The last piece is an ordinary
    // literal because a raw one would leave the hex escapes as text.
    EXPECT_EQ(payload,
              prefix + id +
                  R"(","files":[{"name":"Report.Final.M4A","ext":"m4a"},{"name":".bashrc","ext":""},)"
                  R"({"name":"notes.","ext":""},{"name":"","ext":""},)"
                  "{\"name\":\"bad\xef\xbf\xbd.wav\",\"ext\":\"wav\"}],\"x\":12.5,\"y\":null}");
    // The registry still has the original bytes, ff included; only the text for the window was
    // changed, so the file can still be opened by its real name.
    EXPECT_EQ(dropped_files(registry, id), paths);
    EXPECT_EQ(log.size(), 0u);
}

TEST(EmitFileDrop, a_failed_emit_is_logged_and_the_drop_kept) {
    DropRegistry registry;
    brund::test::EnvLog log;
    std::string payload;
    const EmitToWindow failing = [&](std::string_view, std::string text) -> std::expected<void, std::string> {
        // The payload is saved before failing, as it is the only place the test can learn the id
        // from.
        payload = std::move(text);
        return std::unexpected(std::string("window closed"));
    };
    emit_file_drop(&registry, {.kind = DragDropKind::Drop, .paths = {"/a/x.wav"}, .x = 0, .y = 0}, failing,
                   log.env);
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].level, brund::LogLevel::Warn);
    EXPECT_EQ(log.events()[0].message, "file drop emit failed: window closed");
    const std::string id = payload.substr(std::string_view(R"({"dropId":")").size(), 32);
    // A failed emit does not take the drop back out of the registry.
    EXPECT_EQ(dropped_files(registry, id), Paths{"/a/x.wav"});

    // Without a registry nothing is kept or sent.
    bool called = false;
    const EmitToWindow noting = [&](std::string_view, std::string) -> std::expected<void, std::string> {
        called = true;
        return {};
    };
    emit_file_drop(nullptr, {.kind = DragDropKind::Drop, .paths = {"/a/x.wav"}, .x = 0, .y = 0}, noting,
                   log.env);
    EXPECT_FALSE(called);
}

TEST(DragDropNotice, enter_carries_the_paths_and_all_but_leave_the_position) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        DragDropEvent event;
        std::string_view json;
    };
    // Whole numbers keep a decimal part, so 10 is written as 10.0, and an infinite coordinate
    // becomes null. An enter without files still has its empty paths list.
    const Case cases[] = {
        {{DragDropKind::Enter, {"/home/u/Board Call.M4A", "/tmp/bad\xff.pdf"}, 10, 20.5},
         "{\"type\":\"enter\",\"paths\":[\"/home/u/Board Call.M4A\",\"/tmp/bad\xef\xbf\xbd.pdf\"],"
         "\"position\":{\"x\":10.0,\"y\":20.5}}"},
        {{DragDropKind::Enter, {}, 0, 0}, R"({"type":"enter","paths":[],"position":{"x":0.0,"y":0.0}})"},
        // The paths went with the enter; later notices carry only where.
        {{DragDropKind::Over, {"/a/x.wav"}, 3, inf}, R"({"type":"over","position":{"x":3.0,"y":null}})"},
        {{DragDropKind::Drop, {"/a/x.wav"}, 7, 8}, R"({"type":"drop","position":{"x":7.0,"y":8.0}})"},
        {{DragDropKind::Leave, {"/a/x.wav"}, 7, 8}, R"({"type":"leave"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_drag_drop_notice(c.event), c.json);
}

TEST(PathIsInside, compares_canonical_paths_component_by_component) {
    brund::test::TempDir temp;
    const fs::path data = temp / "data";
    fs::create_directories(data / "rec");
    // "re" begins the name "rec", as "data" begins "database" below, so comparing the paths as
    // plain text would wrongly report one inside the other.
    fs::create_directories(data / "re");
    fs::create_directories(temp / "outside");
    brund::test::write_file(data / "rec/a.wav", "RIFF");
    brund::test::write_file(temp / "outside/secret", "x");
    brund::test::write_file(temp / "database", "x");
    fs::create_symlink(data / "rec/a.wav", data / "link-in");
    fs::create_symlink(temp / "outside/secret", data / "link-out");
    fs::create_symlink(temp / "outside", data / "folder-out");
    fs::create_symlink(data, temp / "data-link");
    // The target is never created, so this link can't be resolved.
    fs::create_symlink(temp / "missing", data / "dangling");

    struct Case {
        std::string_view name;
        fs::path folder;
        fs::path path;
        bool inside;
    };
    // Links and ".." are resolved on both sides before comparing, so "rec/../../outside/secret"
    // counts as outside although its text starts with the folder. What doesn't exist is never
    // inside, not even a missing folder in itself. The NUL cases give the string length
    // explicitly, as a literal would otherwise end at the NUL; a path cut there would name the
    // real a.wav and be accepted.
    const Case cases[] = {
        {"a file inside", data, data / "rec/a.wav", true},
        {"the folder itself", data, data, true},
        {"the folder with a trailing slash", data / "", data / "rec", true},
        {"a link inside to a file inside", data, data / "link-in", true},
        {"a link inside to a file outside", data, data / "link-out", false},
        {"through a linked folder to outside", data, data / "folder-out/secret", false},
        {"up and out again", data, data / "rec/../../outside/secret", false},
        {"up and back in", data, data / "rec/../rec/./a.wav", true},
        {"a prefix that is no parent", data / "re", data / "rec/a.wav", false},
        {"a sibling whose name starts the same", data, temp / "database", false},
        {"the folder through a link", temp / "data-link", data / "rec/a.wav", true},
        {"the path through a link", data, temp / "data-link/rec/a.wav", true},
        {"a file not there yet", data, data / "rec/b.wav", false},
        {"a dangling link", data, data / "dangling", false},
        {"a folder not there", temp / "nowhere", temp / "nowhere", false},
        {"the parent of the folder", data / "rec", data, false},
        {"an empty path", data, fs::path(), false},
        {"a NUL byte", data, fs::path(std::string(data / "rec/a.wav") + std::string("\0x", 2)), false},
        {"a NUL byte in the folder", fs::path(std::string(data) + std::string("\0", 1)), data / "rec/a.wav",
         false},
        {"everything is under the root", "/", data / "rec/a.wav", true},
    };
    for (const Case& c : cases) EXPECT_EQ(path_is_inside(c.folder, c.path), c.inside) << c.name;
}

TEST(IsAudioFileName, by_the_final_names_extension) {
    struct Case {
        std::string_view path;
        bool audio;
    };
    // Only the last extension counts, in either case, so "a.wav.txt" is no audio file. A name that
    // is just ".wav" has no extension, a trailing slash is ignored, and a trailing space is not
    // trimmed, so "a.wav " fails. None of these files needs to exist.
    const Case cases[] = {
        {"/rec/Report.Final.M4A", true},
        {"a.m4a", true},
        {"a.mp4", true},
        {"a.aac", true},
        {"a.mp3", true},
        {"a.WAV", true},
        {"a.ogg", true},
        {"a.oga", true},
        {"a.aif", true},
        {"a.caf", true},
        {"a.flac", true},
        {"a.aiff", true},
        {"a.aifc", true},
        {"/x/.wav", false},
        {"notes.", false},
        {"wav", false},
        {"a.wav.txt", false},
        {"a.opus", false},
        {"a.webm", false},
        {"/music.wav/", true},
        {"/music.wav/readme", false},
        {"/music/a.wav ", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_audio_file_name(c.path), c.audio) << c.path;
}

}  // namespace
}  // namespace norv
