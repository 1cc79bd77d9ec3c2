/*
 * Tests how files are served through serve_asset: which paths are allowed, what type is reported,
 * and how ranges, HEAD and other methods are answered. The fixture builds a scope folder with an
 * outside folder next to it, joined by symbolic links, and each request goes through its helpers.
 * A second group checks the glob patterns and the default scope without that fixture. Bodies are
 * read after the answer is returned, so errors in file slices show up as well.
 */
#include "norv-web/asset_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-web/http_range.h"

namespace {

using namespace norv::web;
using namespace std::string_literals;
namespace fs = std::filesystem;

// The URL path that names `path`: every byte but letters, digits and
// "-._~" percent-encoded, "/" too.
std::string asset_url(std::string_view path) {
    std::string out = "/";
    // The unsigned type matters: isalnum is undefined for negative values, and the shift below
    // needs an index from 0 to 15. For example, "/" is 0x2F and becomes "%2F".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Bytes that let a misplaced read show. The product alone repeats after 256 bytes; the added `i /
// 251` shifts it, so position 0 holds 0 and position 256 holds 1.
std::string pattern_bytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

class AssetAccess : public ::testing::Test {
protected:
    // "link-out" and "folder-out" lead out of the scope to things that exist, "dangling-out"
    // points outside at nothing, and "link-in" stays inside. Together they separate a path's
    // spelling from its real place.
    void SetUp() override {
        fs::create_directories(scope_dir / "sub");
        fs::create_directories(dir / "outside");
        brund::test::write_file(scope_dir / "note.txt", "inside");
        brund::test::write_file(scope_dir / ".hidden", "hidden");
        brund::test::write_file(scope_dir / "sub" / "shot.png", "\x89PNG\r\n\x1a\n....");
        brund::test::write_file(dir / "outside" / "secret.txt", "secret");
        fs::create_symlink(dir / "outside" / "secret.txt", scope_dir / "link-out");
        fs::create_symlink(dir / "outside", scope_dir / "folder-out");
        fs::create_symlink(scope_dir / "note.txt", scope_dir / "link-in");
        fs::create_symlink(dir / "outside" / "gone", scope_dir / "dangling-out");
        // A long "recording": a WAV header, then bytes whose place shows.
        audio = "RIFF\x24\x00\x00\x00WAVEfmt "s + pattern_bytes(3'000'000);
        brund::test::write_file(scope_dir / "audio.wav", audio);
        // The pattern is built from the real path of the temporary folder, so a link in that path
        // cannot make the files miss the scope.
        serving.scope.allowed = {(dir / "data").string() + "/norv/**"};
        serving.origin = "norv://localhost";
        // A fixed boundary makes multipart bodies predictable enough to compare as whole strings.
        serving.boundary = [] { return std::string("BOUNDARY"); };
    }

    // Runs one request against the current `serving`, so a test can change the settings between
    // calls.
    WebResponse get(std::string_view path, std::string method = "GET", norv::web::Headers headers = {}) {
        return serve_asset({std::move(method), std::string(path), std::move(headers)}, serving, log.env);
    }
    WebResponse get_file(const fs::path& file) { return get(asset_url(file.string())); }
    WebResponse get_range(const fs::path& file, std::string range, std::string method = "GET") {
        return get(asset_url(file.string()), std::move(method), {{"range", std::move(range)}});
    }

    // Declaration order matters: `dir` is computed from `temp`, and `scope_dir` from `dir`. The
    // temporary folder is destroyed after the members declared below it.
    brund::test::TempDir temp;
    fs::path dir = fs::canonical(temp.path());
    fs::path scope_dir = dir / "data" / "norv";
    std::string audio;
    AssetServing serving;
    brund::test::EnvLog log;
};

// Reports a failed read as a test failure but returns an empty string, so the remaining checks
// still run.
std::string body_of(const WebResponse& response) {
    std::expected<std::string, std::error_code> body = read_body(response);
    EXPECT_TRUE(body.has_value());
    return body.value_or("");
}

// Sends many spellings of paths through one table and checks status, body and the origin header
// for each. Links are judged by their target: "link-in" is served and "link-out" is refused.
TEST_F(AssetAccess, PathsAreServedOrRefusedByTheirRealPlace) {
    struct Case {
        std::string label;
        std::string url;
        int status;
        std::string body;
    };
    const std::string scope = scope_dir.string();
    // The slash that starts the URL is not part of the file path. That is why the unencoded cases
    // put "/" before an absolute path, and why the case without it is refused like a relative one.
    // Paths with "..", "." or empty components expect 403 even where they would end inside the
    // scope. A missing file outside gets the same 403 as an existing one, while a missing file
    // inside gets 404.
    const std::vector<Case> cases = {
        {"a file in scope", asset_url(scope + "/note.txt"), 200, "inside"},
        {"a hidden file in scope", asset_url(scope + "/.hidden"), 200, "hidden"},
        {"a file in a sub-folder", asset_url(scope + "/sub/shot.png"), 200, "\x89PNG\r\n\x1a\n...."},
        {"a link to a file in scope", asset_url(scope + "/link-in"), 200, "inside"},
        {"the path unencoded", "/" + scope + "/note.txt", 200, "inside"},
        {"a file outside", asset_url((dir / "outside" / "secret.txt").string()), 403, ""},
        {"a link in scope to a file outside", asset_url(scope + "/link-out"), 403, ""},
        {"through a linked folder outside", asset_url(scope + "/folder-out/secret.txt"), 403, ""},
        {"a missing file through a linked folder outside", asset_url(scope + "/folder-out/none.txt"), 403,
         ""},
        {"a dangling link in scope", asset_url(scope + "/dangling-out"), 404, ""},
        {"a missing file in scope", asset_url(scope + "/none.txt"), 404, ""},
        {"a missing file outside", asset_url((dir / "outside" / "none").string()), 403, ""},
        {"a folder in scope", asset_url(scope + "/sub"), 404, ""},
        {"'..' that stays inside", asset_url(scope + "/sub/../note.txt"), 403, ""},
        {"'..' unencoded", "/" + scope + "/sub/../note.txt", 403, ""},
        {"'..' percent-encoded", "/" + scope + "/sub/%2E%2E/note.txt", 403, ""},
        {"'..' leading out", asset_url(scope + "/../../outside/secret.txt"), 403, ""},
        {"a '.' component", asset_url(scope + "/./note.txt"), 403, ""},
        {"an empty component", asset_url(scope + "//note.txt"), 403, ""},
        {"a trailing slash", asset_url(scope + "/note.txt/"), 403, ""},
        {"a relative path", asset_url("data/norv/note.txt"), 403, ""},
        {"no leading slash in the URL", scope + "/note.txt", 403, ""},
        {"the root", asset_url("/"), 403, ""},
        {"an empty path", "", 403, ""},
        {"a NUL byte", asset_url(scope + "/note.txt") + "%00", 403, ""},
        {"a broken escape", asset_url(scope + "/note.txt") + "%2", 403, ""},
        {"a non-hex escape", asset_url(scope) + "%2Fn%zzte.txt", 403, ""},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output, since the checks below are shared by all rows.
        SCOPED_TRACE(c.label + ": " + c.url);
        WebResponse response = get(c.url);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(body_of(response), c.body);
        // The origin header is expected on served files and must be absent from refusals and
        // missing files.
        EXPECT_EQ(response.header("Access-Control-Allow-Origin").has_value(), c.status == 200);
    }
    // A lower bound only: nineteen rows expect 403, and the test does not tie itself to one log
    // entry for each.
    EXPECT_GE(log.count("asset request refused"), 10);
}

// The first request proves that the path can be served, so the later 404 comes from the folder
// that took its place. The file inside that folder must not leak into the body either.
TEST_F(AssetAccess, AFileReplacedByAFolderIsNotServed) {
    fs::path file = scope_dir / "shot.png";
    brund::test::write_file(file, "picture");
    EXPECT_EQ(body_of(get_file(file)), "picture");
    fs::remove(file);
    fs::create_directory(file);
    brund::test::write_file(file / "inner", "x");
    WebResponse response = get_file(file);
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.body.empty());
}

// The body is read only after the path has been replaced. Renaming over a file removes its name
// but not the open file behind it, so the answer must still deliver the old content. "inside" and
// "secret" are both six bytes long, so the comparison rests on content, not on length.
TEST_F(AssetAccess, AnAnswerHoldsTheFileAsItWasWhenItWasOpened) {
    fs::path file = scope_dir / "note.txt";
    WebResponse response = get_file(file);
    // Whatever takes the path's place afterwards, the answer reads the
    // file it opened.
    fs::rename(dir / "outside" / "secret.txt", file);
    EXPECT_EQ(body_of(response), "inside");
}

TEST_F(AssetAccess, ContentTypesComeFromTheFirstBytesThenTheExtension) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
    };
    // The first three rows have bytes that decide against or without an extension. The next two
    // have no known signature and fall back to the name, where only the part after the last dot
    // counts. "mystery" offers neither, and the empty file has no bytes to inspect, so its
    // extension decides. The `s` suffix keeps the NUL bytes in the WAV header.
    const std::vector<Case> cases = {
        {"clip.bin", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wav"},
        {"shot", "\x89PNG\r\n\x1a\n", "image/png"},
        {"page.txt", "<!DOCTYPE html><p>", "text/html"},
        {"notes.md.json", "{\"a\": 1}", "application/json"},
        {"plain.css", "body {}", "text/css"},
        {"mystery", "just words", "application/octet-stream"},
        {"empty.wav", "", "audio/wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brund::test::write_file(scope_dir / c.name, c.bytes);
        WebResponse response = get_file(scope_dir / c.name);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Type"), c.type);
    }
}

// Checks single ranges on the long file, both those that fit and those that are cut to the maximum
// length.
TEST_F(AssetAccess, RangesAreAnsweredWithPartialContent) {
    // The header adds 16 bytes to the 3,000,000 of the pattern, so the length is 3,000,016.
    const std::uint64_t length = audio.size();
    const std::string total = "/" + std::to_string(length);
    struct Case {
        std::string range;
        std::uint64_t first;
        std::uint64_t last;
    };
    // With that length, "-100" covers 2,999,916 to 3,000,015, and "2999000-" covers the last 1,016
    // bytes. The final two rows ask for more than one answer may carry, so their last byte is the
    // first plus the maximum, less one.
    const std::vector<Case> cases = {
        {"bytes=0-99", 0, 99},
        {"bytes=-100", length - 100, length - 1},
        {"bytes=2999000-", 2'999'000, length - 1},
        {"bytes=1000000-2500000", 1'000'000, 1'000'000 + max_range_length - 1},
        {"bytes=100-", 100, 100 + max_range_length - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        WebResponse response = get_range(scope_dir / "audio.wav", c.range);
        EXPECT_EQ(response.status, 206);
        // Shows the range actually sent, which for a capped request is shorter than the one asked
        // for; the total after the slash stays the full file length.
        EXPECT_EQ(response.header("Content-Range"),
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + total);
        EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(response.header("Content-Type"), "audio/wav");
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "norv://localhost");
        EXPECT_EQ(response.header("Access-Control-Expose-Headers"), "Content-Range, Accept-Ranges");
        // Both ends of a range are inclusive, hence the added one: 0-99 is 100 bytes.
        const std::uint64_t size = c.last - c.first + 1;
        EXPECT_LE(size, max_range_length);
        EXPECT_EQ(response.header("Content-Length"), std::to_string(size));
        // Comparing with the same stretch of the original catches a slice of the right size taken
        // from the wrong offset.
        EXPECT_EQ(body_of(response), audio.substr(c.first, size));
    }
}

TEST_F(AssetAccess, SeveralRangesAreOneMultipartBody) {
    // The file holds the six bytes "inside". So "0-1" is "in", "-2" is bytes 4 to 5, "de", and
    // "10-20" lies past the end and is left out without spoiling the others.
    WebResponse response = get_range(scope_dir / "note.txt", "bytes=0-1, -2, 10-20");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.header("Content-Type"), "multipart/byteranges; boundary=BOUNDARY");
    EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
    // Each part carries its own Content-Range, so the answer as a whole has none.
    EXPECT_FALSE(response.header("Content-Range").has_value());
    const std::string expected =
        "--BOUNDARY\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-1/6\r\n\r\nin\r\n"
        "--BOUNDARY\r\nContent-Type: text/plain\r\nContent-Range: bytes 4-5/6\r\n\r\nde\r\n"
        "--BOUNDARY--\r\n";
    EXPECT_EQ(body_of(response), expected);
    // The length counts the separators and part headers too, not just the bytes taken from the
    // file.
    EXPECT_EQ(response.header("Content-Length"), std::to_string(expected.size()));

    // The default boundary is random.
    serving.boundary = nullptr;
    // The same request is sent twice, and the boundary appears in Content-Type, so two random
    // boundaries make the headers differ.
    WebResponse first = get_range(scope_dir / "note.txt", "bytes=0-0,2-2");
    WebResponse second = get_range(scope_dir / "note.txt", "bytes=0-0,2-2");
    EXPECT_NE(first.header("Content-Type"), second.header("Content-Type"));
}

TEST_F(AssetAccess, ARangeThatCannotBeMetIs416WithTheLength) {
    // The file's last byte is 5, so position 6 is already past the end. "-0" asks for no bytes,
    // and the last entry shows that several ranges fail together only when none can be met.
    for (const char* range : {"bytes=6-", "bytes=100-200", "bytes=-0", "bytes=7-8,9-"}) {
        SCOPED_TRACE(range);
        WebResponse response = get_range(scope_dir / "note.txt", range);
        EXPECT_EQ(response.status, 416);
        // The star stands in for a range, and the length lets the client ask again with a range
        // that fits.
        EXPECT_EQ(response.header("Content-Range"), "bytes */6");
        EXPECT_EQ(body_of(response), "");
    }
    // A header that does not parse is no range at all.
    WebResponse response = get_range(scope_dir / "note.txt", "bytes=4-2");
    // "4-2" runs backwards and is malformed rather than unsatisfiable, so the whole file is sent
    // with status 200.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body_of(response), "inside");
}

// HEAD must give the same status and headers as GET would, including the length of the body that
// is left out.
TEST_F(AssetAccess, HeadGetsTheHeadersWithoutABody) {
    WebResponse whole = get(asset_url((scope_dir / "audio.wav").string()), "HEAD");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), std::to_string(audio.size()));
    EXPECT_EQ(whole.header("Content-Type"), "audio/wav");
    EXPECT_TRUE(whole.body.empty());
    // A negative descriptor means that the answer keeps no file open when there is no body to read
    // from it.
    EXPECT_LT(whole.file.get(), 0);

    // A range applies to HEAD as well: bytes 10 to 19 give a length of 10 with status 206.
    WebResponse part = get_range(scope_dir / "audio.wav", "bytes=10-19", "HEAD");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Length"), "10");
    EXPECT_EQ(part.header("Content-Range"), "bytes 10-19/" + std::to_string(audio.size()));
    EXPECT_TRUE(part.body.empty());

    // Without a body, the status is what tells a missing file from a refused one, so both are
    // checked again here.
    EXPECT_EQ(get(asset_url((scope_dir / "missing").string()), "HEAD").status, 404);
    EXPECT_EQ(get(asset_url((dir / "outside" / "secret.txt").string()), "HEAD").status, 403);
}

TEST_F(AssetAccess, OtherMethodsAreNotAllowed) {
    // The file is one that GET serves, so the refusal can only come from the method. Lower-case
    // "get" is in the list because method names are case-sensitive.
    for (const char* method : {"POST", "PUT", "DELETE", "get", ""}) {
        SCOPED_TRACE(method);
        WebResponse response = get(asset_url((scope_dir / "note.txt").string()), method);
        EXPECT_EQ(response.status, 405);
        EXPECT_TRUE(response.body.empty());
    }
}

TEST(AssetScopeGlobs, StarsMatchWithinAndAcrossComponents) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"/d/norv/**", "/d/norv/a", true},
        {"/d/norv/**", "/d/norv/a/b/c.wav", true},
        {"/d/norv/**", "/d/norv/.hidden/.x", true},
        {"/d/norv/**", "/d/norv", true},
        {"/d/norv/**", "/d/norvx/a", false},
        {"/d/norv/**", "/d/other/norv/a", false},
        {"/d/norv/**", "/d", false},
        {"/d/*/x", "/d/a/x", true},
        {"/d/*/x", "/d/.a/x", true},
        {"/d/*/x", "/d/a/b/x", false},
        {"/d/*.wav", "/d/clip.wav", true},
        {"/d/*.wav", "/d/clip.wav.txt", false},
        {"/d/**/x", "/d/x", true},
        {"/d/**/x", "/d/a/b/x", true},
        {"/d/\\*/x", "/d/*/x", true},
        {"/d/\\*/x", "/d/a/x", false},
        {"relative/**", "relative/a", false},
        {"", "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches);
    }
}

TEST(AssetScopeGlobs, TheDefaultScopeFollowsTheDataFolder) {
    // With only HOME set, the data folder is ".local/share" below it. The entries are compared in
    // order, and repeated ones are expected to stay in the list.
    EXPECT_EQ(default_asset_scope(brund::Env::for_test({{"HOME", "/nohome/u"}})).allowed,
              (std::vector<std::string>{"/nohome/u/.local/share/app.norv.desktop/**",
                                        "/nohome/u/.local/share/norv/**", "/nohome/u/.local/share/norv/**",
                                        "/nohome/u/.local/share/norv/**"}));
    // XDG_DATA_HOME moves the first three entries, while the last stays below HOME. The star in
    // the folder's name must come out escaped, or it would act as a wildcard and widen the scope.
    EXPECT_EQ(
        default_asset_scope(brund::Env::for_test({{"HOME", "/nohome/u"}, {"XDG_DATA_HOME", "/nodata/*x"}}))
            .allowed,
        (std::vector<std::string>{"/nodata/\\*x/app.norv.desktop/**", "/nodata/\\*x/norv/**",
                                  "/nodata/\\*x/norv/**", "/nohome/u/.local/share/norv/**"}));
    // With neither variable set there is no folder to derive a pattern from, so nothing is
    // allowed.
    EXPECT_TRUE(default_asset_scope(brund::Env::for_test({})).allowed.empty());
}

// Joins the default scope with real requests. Both files have the same name and content, so only
// their folder can explain the different statuses.
TEST(AssetScopeGlobs, TheDefaultScopeServesNorvsDataButNotTheDocumentsFolder) {
    brund::test::TempDir temp;
    // The scope is derived from HOME, so HOME is given as a real path without links, the form in
    // which files are matched.
    fs::path home = fs::canonical(temp.path());
    fs::create_directories(home / ".local/share/norv");
    fs::create_directories(home / "Documents");
    brund::test::write_file(home / ".local/share/norv/clip.wav", "RIFF");
    brund::test::write_file(home / "Documents/clip.wav", "RIFF");
    brund::test::EnvLog log;
    brund::Env env = brund::Env::for_test({{"HOME", home.string()}});
    // The empty last member leaves the boundary at its default, which these requests without
    // ranges do not need.
    AssetServing serving{default_asset_scope(env), "norv://localhost", {}};
    EXPECT_EQ(
        serve_asset({"GET", asset_url((home / ".local/share/norv/clip.wav").string()), {}}, serving, log.env)
            .status,
        200);
    EXPECT_EQ(
        serve_asset({"GET", asset_url((home / "Documents/clip.wav").string()), {}}, serving, log.env).status,
        403);
}

}  // namespace
