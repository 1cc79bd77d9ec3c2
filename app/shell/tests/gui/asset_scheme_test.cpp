// The asset scheme as a page sees it: a real fetch and a real <audio>
// element of the fixture page, against files in the data folder of the
// test's own home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "page_test_support.h"

namespace norv::shell {
namespace {

namespace fs = std::filesystem;
using test::json_of;

fs::path data_home() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return data ? fs::path(data) : fs::path(std::getenv("HOME")) / ".local/share";
}

// 3,000 bytes: byte i is i % 251.
std::string numbered_bytes() {
    std::string bytes(3000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

void put_le(std::string& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A mono 16-bit WAV of `samples` samples at 8 kHz, a square wave.
std::string wav(std::uint32_t samples) {
    std::string out = "RIFF";
    put_le(out, 36 + samples * 2, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, 8000, 4);
    put_le(out, 16000, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) put_le(out, (i / 20) % 2 ? 0x2000 : 0xe000, 2);
    return out;
}

// The fetch, from the page, of `url` with `init`: [status, the headers
// asked for, the body's length and its first bytes].
std::string fetch_script(const std::string& url, const std::string& init, const std::string& headers) {
    return "const r = await fetch(" + test::quoted(url) + ", " + init +
           ");\n"
           "const body = new Uint8Array(await r.arrayBuffer());\n"
           "return [r.status, ...(" +
           headers +
           ").map((h) => r.headers.get(h)), body.length, "
           "Array.from(body.slice(0, 3))];";
}

TEST(AssetScheme, APageFetchesFilesOfItsScopeWithRangesAndHead) {
    test::Shell shell;
    const fs::path folder = data_home() / "norv" / "recordings";
    fs::create_directories(folder);
    const fs::path clip = folder / "clip.bin";
    brund::test::write_file(clip, numbered_bytes());
    brund::test::write_file(folder / ".hidden", "dot");
    WebKitWebView* view = shell.open("main");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("loaded") == 1; }));
    const std::string url = asset_url(clip);

    struct Case {
        const char* what;
        std::string init;
        std::string expected;
    };
    // Across origins the page reads the safelisted headers and those the
    // scheme exposes: where a range lies in the file.
    const Case cases[] = {
        {"whole file", "{}", json_of({"200", R"("3000")", "null", "3000", "[0,1,2]"})},
        {"one range", R"({headers: {Range: "bytes=251-260"}})",
         json_of({"206", R"("10")", R"("bytes 251-260/3000")", "10", "[0,1,2]"})},
        {"range past the end", R"({headers: {Range: "bytes=5000-"}})",
         json_of({"416", R"("0")", R"("bytes */3000")", "0", "[]"})},
        {"head", R"({method: "HEAD"})", json_of({"200", R"("3000")", "null", "0", "[]"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shell.js(view, fetch_script(url, c.init, R"(["content-length", "content-range"])")),
                  c.expected);
    }
    EXPECT_EQ(shell.js(view, R"(const r = await fetch()" + test::quoted(url) +
                                 R"(, {headers: {Range: "bytes=0-1,4-5"}});
        const text = await r.text();
        return [r.status, r.headers.get("content-type").startsWith("multipart/byteranges; boundary="),
                text.includes("Content-Range: bytes 0-1/3000"), text.includes("Content-Range: bytes 4-5/3000")];)"),
              "[206,true,true,true]");
    EXPECT_EQ(shell.js(view, fetch_script(asset_url(folder / ".hidden"), "{}", "[]")),
              json_of({"200", "3", "[100,111,116]"}));
}

TEST(AssetScheme, PathsLeavingTheScopeAreRefused) {
    test::Shell shell;
    const fs::path home = std::getenv("HOME");
    const fs::path inside = data_home() / "norv";
    fs::create_directories(inside);
    fs::create_directories(home / "Documents");
    brund::test::write_file(home / "Documents" / "clip.bin", "secret");
    brund::test::write_file(inside / "clip.bin", "mine");
    fs::create_symlink(home / "Documents" / "clip.bin", inside / "link.bin");
    WebKitWebView* view = shell.open_loaded("main");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("loaded") == 1; }));

    // A URL's own ".." is resolved by the page before it asks; one hidden
    // behind encoded slashes reaches the shell and is refused.
    const std::string dotted = asset_url(inside) + "%2F..%2Fnorv%2Fclip.bin";
    struct Case {
        const char* what;
        std::string url;
        int status;
    };
    const Case cases[] = {
        {"in scope", asset_url(inside / "clip.bin"), 200},
        {"outside the scope", asset_url(home / "Documents" / "clip.bin"), 403},
        {"a link leading out", asset_url(inside / "link.bin"), 403},
        {"an encoded ..", dotted, 403},
        {"no such file", asset_url(inside / "none.bin"), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shell.js(view, "const r = await fetch(" + test::quoted(c.url) + "); return r.status;"),
                  std::to_string(c.status));
    }
}

// This WebKit's media player loads no custom scheme itself, so a page plays
// a local recording from a blob of the fetched file.
TEST(AssetScheme, AnAudioElementPlaysAWavOfTheDataFolder) {
    test::Shell shell;
    const fs::path folder = data_home() / "norv" / "audio";
    fs::create_directories(folder);
    const fs::path file = folder / "take one.wav";
    brund::test::write_file(file, wav(4000));  // half a second
    WebKitWebView* view = shell.open_loaded("main");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("loaded") == 1; }));
    EXPECT_EQ(shell.js(view, "const r = await fetch(" + test::quoted(asset_url(file)) + R"();
        const audio = new Audio(URL.createObjectURL(await r.blob()));
        document.body.appendChild(audio);
        const ended = new Promise((resolve, reject) => {
            audio.addEventListener("ended", resolve);
            audio.addEventListener("error", () => reject("media error " + audio.error.code));
        });
        await audio.play();
        await ended;
        return [Math.round(audio.duration * 10) / 10, audio.currentTime > 0.4];)"),
              "[0.5,true]");
}

}  // namespace
}  // namespace norv::shell
