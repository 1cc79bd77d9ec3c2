/*
 * Checks the hashing and unpacking of model archives against real files in temporary folders.
 * Archives come from the system's tar and bzip2, or from hand-built tar bytes where a header has
 * to be hostile. Each test unpacks into a folder of its own and compares the names and contents
 * found there, along with the kind of error on failure. Tests that cover both bzip2 decoders loop
 * over `decoders()`, whose lbzip2 entry wraps the spawner to record what was started.
 */
#include "norv-asr/model_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/spawn.h"
#include "brund-support/unique_fd.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "tar_bytes.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::names_in;
using brund::test::random_bytes;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;

// Runs a system tool (tar, bzip2, sha256sum) in `folder`, its output into `output` when given.
void run(const fs::path& folder, std::vector<std::string> command, const fs::path& output = {}) {
    brund::test::ProgramOptions options{.working_folder = folder};
    // Declared outside the block because the options receive only the raw descriptor, which has to
    // stay open until the program has ended. ASSERT leaves only this helper, so after a failure
    // the calling test goes on with the failure recorded.
    brund::UniqueFd out;
    if (!output.empty()) {
        out = brund::UniqueFd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(out);
        options.output = brund::Stdio::from_fd(out.get());
    }
    const auto ran = brund::test::run_program(command, options);
    ASSERT_TRUE(ran) << ran.error();
}

// Makes `work/name.tar.bz2` of the given members (paths relative to `work`).
fs::path make_archive(const fs::path& work, const std::string& name, std::vector<std::string> tar_arguments) {
    const fs::path archive = work / (name + ".tar.bz2");
    const auto made = brund::test::make_tar_bz2(work, tar_arguments, archive);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(made) << made.error();
    return archive;
}

// Makes `work/name.tar.bz2` of the tar bytes given.
fs::path compress_tar(const fs::path& work, const std::string& name, const std::string& tar) {
    write_file(work / (name + ".tar"), tar);
    // bzip2 replaces its input, so only the .tar.bz2 remains in the folder, and a test that lists
    // the folder relies on that. With -f it also overwrites an archive of the same name.
    run(work, {"bzip2", "-f", name + ".tar"});
    return work / (name + ".tar.bz2");
}

// Serves both as the files put into the archive and as the wanted list.
const std::vector<std::string> whisper_archive_files = {"turbo-encoder.int8.onnx", "turbo-decoder.int8.onnx",
                                                        "turbo-tokens.txt"};

// The two ways the bzip2 of an archive is decoded: in this process, and by
// lbzip2 from the environment's PATH, which records every program started.
struct Decoder {
    std::string name;
    // Shared, so that copies of a Decoder and the spawner inside its `env` use one list. A Decoder
    // copied out of a temporary vector still sees the programs started through it.
    std::shared_ptr<std::vector<std::string>> started = std::make_shared<std::vector<std::string>>();
    std::optional<brund::Env> env{};

    // Null selects the built-in decoder. Otherwise the pointer leads into this object, which has
    // to outlive the extraction.
    const brund::Env* lbzip2_env() const { return env ? &*env : nullptr; }
};

std::vector<Decoder> decoders() {
    // Each element runs its own default initialisers, so the two decoders have separate lists. The
    // spawner below captures the shared pointer and not the vector, and passes the options on
    // unchanged, so the real program still runs.
    std::vector<Decoder> both(2);
    both[0].name = "built in";
    both[1].name = "lbzip2";
    both[1].env = brund::Env::for_test({{"PATH", "/usr/bin:/bin"}})
                      .with_spawner([started = both[1].started](const brund::SpawnOptions& options) {
                          started->push_back(options.program);
                          return brund::spawn(options);
                      });
    return both;
}

TEST(FileSha256, MatchesTheSystemTool) {
    TempDir dir;
    write_file(dir / "empty", "");
    write_file(dir / "abc", "abc");
    // 3 MiB plus 7 bytes is not a multiple of SHA-256's 64-byte block, so a long file with a
    // partial last block is covered as well as the short ones.
    write_file(dir / "large", random_bytes(3 * 1048576 + 7, 1));
    EXPECT_EQ(file_sha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(file_sha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    run(dir.path(), {"sha256sum", "large"}, dir / "large.sum");
    // sha256sum prints the digest first, as 64 hex digits, and then the file name.
    EXPECT_EQ(file_sha256(dir / "large"), read_file(dir / "large.sum").substr(0, 64));

    auto missing = file_sha256(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ModelArchiveError::Kind::Io);
    EXPECT_EQ(missing.error().message(), "I/O error: No such file or directory (os error 2)");
}

TEST(ExtractModelArchive, TakesTheWantedFilesOutOfTheTopFolderInEveryTarFormat) {
    // Longer than a header's name field: a long-name record, a pax path or the ustar prefix.
    const std::string long_name = std::string(70, 'n') + "/" + std::string(70, 'm') + ".onnx";
    // With its top folder the long path has 25 + 1 + 146 = 172 characters, more than the 100 bytes
    // of the name field. The v7 format has nowhere to put the rest, so the long file is left out
    // for it.
    for (const std::string format : {"gnu", "pax", "ustar", "v7"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        const fs::path top = dir / "sherpa-onnx-whisper-turbo";
        fs::create_directories(top / "sub");
        for (const auto& name : whisper_archive_files) write_file(top / name, "content of " + name);
        write_file(top / "README.md", "not wanted");
        // Has the name of a wanted file but lies one folder down. The wanted list is matched
        // against the whole path below the top folder, so this file must neither be taken nor
        // replace the real one.
        write_file(top / "sub" / "turbo-tokens.txt", "below a subfolder");
        if (format != "v7") {
            fs::create_directories((top / long_name).parent_path());
            write_file(top / long_name, "long");
        }
        const fs::path archive = make_archive(dir.path(), "whisper", {"--format=" + format, top.filename()});

        ASSERT_TRUE(
            extract_model_archive(archive, dir / "out", "sherpa-onnx-whisper-turbo", whisper_archive_files));
        EXPECT_EQ(names_in(dir / "out"),
                  (std::vector<std::string>{"turbo-decoder.int8.onnx", "turbo-encoder.int8.onnx",
                                            "turbo-tokens.txt"}));
        for (const auto& name : whisper_archive_files)
            EXPECT_EQ(read_file(dir / "out" / name), "content of " + name);

        // An empty list wants everything, folders included.
        ASSERT_TRUE(extract_model_archive(archive, dir / "all", "sherpa-onnx-whisper-turbo", {}));
        EXPECT_EQ(read_file(dir / "all" / "sub" / "turbo-tokens.txt"), "below a subfolder");
        if (format != "v7") {
            EXPECT_EQ(read_file(dir / "all" / long_name), "long");
        }
    }
}

TEST(ExtractModelArchive, NeverWritesOutsideTheDestinationNorLinksOrFolders) {
    TempDir dir;
    const fs::path work = dir / "work";
    const fs::path top = work / "top";
    fs::create_directories(top / "LICENSE");
    write_file(top / "model.onnx", "model");
    write_file(top / "dot.onnx", "leading dot");
    write_file(work / "evil.onnx", "climbed out");
    write_file(work / "abs.onnx", "absolute");
    fs::create_symlink("/etc/hostname", top / "link.onnx");
    // tar stores the second name it meets for the same file as a hard link. model.onnx is
    // therefore listed before hard.onnx below; the other way round, hard.onnx would be the regular
    // file.
    fs::create_hard_link(top / "model.onnx", top / "hard.onnx");
    // -P keeps absolute names and ".." as given.
    const fs::path archive =
        make_archive(work, "hostile",
                     {"-P", "--no-recursion", (work / "abs.onnx").string(), "top/../evil.onnx",
                      "./top/dot.onnx", "top/link.onnx", "top/LICENSE", "top/model.onnx", "top/hard.onnx"});

    // One folder deeper than needed, so that a file climbing out has a place to be noticed:
    // "../evil.onnx" below the top folder would land at deep/evil.onnx. Refused entries are
    // skipped without failing the call, and "./top/dot.onnx" is skipped too because its path
    // begins with "." and not with "top".
    const fs::path out = dir / "deep" / "out";
    ASSERT_TRUE(extract_model_archive(archive, out, "top", {}));
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"model.onnx"}));
    EXPECT_EQ(read_file(out / "model.onnx"), "model");
    EXPECT_EQ(names_in(dir / "deep"), std::vector<std::string>{"out"});

    // Wanted names do not let a link or a folder through.
    ASSERT_TRUE(extract_model_archive(archive, dir / "named", "top", {"link.onnx", "hard.onnx", "LICENSE"}));
    EXPECT_EQ(names_in(dir / "named"), std::vector<std::string>{});
}

// A backslash separates folders in the name the wanted list is matched
// against, so the file is written under that same name, and a ".." behind a
// backslash is as refused as one behind a slash.
TEST(ExtractModelArchive, ChecksAndWritesTheNameWithBackslashesAsFolders) {
    using namespace norv::test;
    TempDir dir;
    // The first entry reads as b/c. The second climbs at once, while the third enters d, leaves it
    // again and still ends up one folder above the destination.
    const std::string tar = tar_entry("m/b\\c", "b and c") + tar_entry("m/..\\..\\evil", "climbed out") +
                            tar_entry("m/d\\..\\..\\evil", "climbed out") + tar_end();
    const fs::path archive = compress_tar(dir.path(), "backslash", tar);
    for (const std::vector<std::string>& wanted :
         {std::vector<std::string>{"b/c"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(wanted.size());
        // Gives out1 and then out0, so the two rounds do not share a destination. With the empty
        // list no wanted name filters out the climbing entries, which leaves them to the path
        // check alone.
        const fs::path out = dir / ("out" + std::to_string(wanted.size()));
        ASSERT_TRUE(extract_model_archive(archive, out, "m", wanted));
        EXPECT_EQ(names_in(out), std::vector<std::string>{"b"});
        EXPECT_EQ(read_file(out / "b" / "c"), "b and c");
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"backslash.tar.bz2", "out0", "out1"}));
}

// Extraction never follows a link that is already in the destination, be it
// in the place of a folder or of the file itself.
TEST(ExtractModelArchive, NeverWritesThroughALinkInTheDestination) {
    using namespace norv::test;
    struct Case {
        const char* name;
        std::string entry;       // below the top folder
        const char* link;        // in the destination, to the outside folder
        const char* link_below;  // of the outside folder, the link's target
    };
    // An empty last field points the link at the outside folder itself. In the third case the
    // link's target does not exist yet, so writing through it would create outside/model.onnx and
    // show up in the listing below.
    const Case cases[] = {
        {"a folder", "sub/model.onnx", "sub", ""},
        {"a folder deeper down", "a/sub/model.onnx", "a/sub", ""},
        {"the file", "model.onnx", "model.onnx", "model.onnx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path outside = dir / "outside";
        const fs::path out = dir / "out";
        fs::create_directories(outside);
        // Makes the folders above the link real ones, such as out/a for a/sub, so that the link is
        // the only one on the path.
        fs::create_directories((out / c.link).parent_path());
        fs::create_symlink(outside / c.link_below, out / c.link);
        const fs::path archive =
            compress_tar(dir.path(), "model",
                         tar_entry("top/first.onnx", "first") +
                             tar_entry("top/" + c.entry, "through the link") + tar_end());

        auto result = extract_model_archive(archive, out, "top", {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ModelArchiveError::Kind::Io) << result.error().message();
        EXPECT_EQ(names_in(outside), std::vector<std::string>{});
        // Entries are written as they are read, so the one before the refused entry stays although
        // the call fails.
        EXPECT_EQ(read_file(out / "first.onnx"), "first");
    }
}

// Headers that would smuggle a file past the checks fail the extraction.
TEST(ExtractModelArchive, HostileTarHeadersFailAsDamagedArchives) {
    using namespace norv::test;
    struct Case {
        const char* name;
        std::string tar;
        std::vector<std::string> wanted;
    };
    // The first size is 2^64 - 1. Rounding it up to whole 512-byte blocks adds 511, which wraps to
    // 510, or no blocks at all, so nothing would be skipped. The NUL path is given with its
    // length, 12 + 1 + 4 = 17, because a string built from a plain literal would end at the NUL.
    const Case cases[] = {
        // Its data, skipped, would be read as the next header.
        {"a size that wraps the skip",
         tar_header("m/carrier", '0', tar_base256_size(~std::uint64_t{0})) +
             tar_entry("m/smuggled", "EVIL!") + tar_end(),
         {"smuggled"}},
        // Checked as "model.onnx\0.txt", it would be written as "model.onnx".
        {"a pax path holding NUL",
         tar_pax("path", std::string("m/model.onnx\0.txt", 17)) + tar_entry("m/ignored", "HELLO") + tar_end(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path archive = compress_tar(dir.path(), "hostile", c.tar);
        auto result = extract_model_archive(archive, dir / "out", "m", c.wanted);
        ASSERT_FALSE(result);
        // A bad header counts as a damaged download, unlike a link in the destination, which is an
        // I/O error.
        EXPECT_EQ(result.error().kind(), ModelArchiveError::Kind::DownloadFailed) << result.error().message();
        EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{});
    }
}

TEST(ExtractModelArchive, ALaterEntryOfTheSameNameWins) {
    TempDir dir;
    fs::create_directories(dir / "a" / "top");
    fs::create_directories(dir / "b" / "top");
    write_file(dir / "a" / "top" / "model.onnx", "first");
    write_file(dir / "b" / "top" / "model.onnx", "second");
    // The second -C is relative to the folder entered by the first, hence "../b". The archive then
    // holds two entries of the same name, and both match the wanted list.
    const fs::path archive =
        make_archive(dir.path(), "twice", {"-C", "a", "top/model.onnx", "-C", "../b", "top/model.onnx"});
    ASSERT_TRUE(extract_model_archive(archive, dir / "out", "top", {"model.onnx"}));
    EXPECT_EQ(read_file(dir / "out" / "model.onnx"), "second");
}

// Several concatenated bzip2 streams read as one archive, and progress comes
// once for every 4 MiB of compressed input.
TEST(ExtractModelArchive, ReadsConcatenatedStreamsAndReportsProgressEvery4MiB) {
    TempDir dir;
    fs::create_directories(dir / "top");
    // Random bytes hardly compress, so the archive stays at about 9 MiB and passes two marks, at 4
    // and at 8 MiB.
    const std::string big = random_bytes(9 * 1048576, 2);
    write_file(dir / "top" / "model.onnx", big);
    run(dir.path(), {"tar", "-cf", "model.tar", "top"});
    const std::string tar = read_file(dir / "model.tar");
    // The cut falls inside model.onnx, so the decoder has to carry one file across the end of a
    // stream.
    const std::size_t half = tar.size() / 2;
    write_file(dir / "one", tar.substr(0, half));
    write_file(dir / "two", tar.substr(half));
    run(dir.path(), {"bzip2", "one", "two"});
    write_file(dir / "model.tar.bz2", read_file(dir / "one.bz2") + read_file(dir / "two.bz2"));
    const std::uint64_t compressed = fs::file_size(dir / "model.tar.bz2");

    std::vector<std::uint64_t> reports;
    ASSERT_TRUE(extract_model_archive(dir / "model.tar.bz2", dir / "out", "top", {"model.onnx"},
                                      [&](std::uint64_t bytes) { reports.push_back(bytes); }));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(read_file(dir / "out" / "model.onnx") == big);
    ASSERT_EQ(reports.size(), compressed / 4194304);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // A report may come a little after its mark, by less than 8192 bytes: the first lies
        // between 4194304 and 4202495.
        EXPECT_GE(reports[i], (i + 1) * 4194304);
        EXPECT_LT(reports[i], (i + 1) * 4194304 + 8192);
    }

    // lbzip2 reads ahead of what it hands over: its reports only grow and stay within the file.
    const Decoder parallel = decoders()[1];
    reports.clear();
    ASSERT_TRUE(extract_model_archive(
        dir / "model.tar.bz2", dir / "parallel", "top", {"model.onnx"},
        [&](std::uint64_t bytes) { reports.push_back(bytes); }, {}, parallel.lbzip2_env()));
    // Shows that lbzip2 was started, and only once; without this check the built-in decoder could
    // have taken over unnoticed.
    EXPECT_EQ(*parallel.started, std::vector<std::string>{"lbzip2"});
    EXPECT_TRUE(read_file(dir / "parallel" / "model.onnx") == big);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_LE(reports.back(), compressed);
}

// Both decoders write the same files, from one stream or several, and where
// lbzip2 is not installed the built-in decoder takes over.
TEST(ExtractModelArchive, Lbzip2WritesTheSameFilesAsTheBuiltInDecoder) {
    TempDir dir;
    fs::create_directories(dir / "top" / "sub");
    write_file(dir / "top" / "encoder.onnx", random_bytes(5 * 1048576, 21));
    // One byte repeated shrinks to very little, in contrast to the random file above, and the
    // empty file below covers an entry without data.
    write_file(dir / "top" / "sub" / "tokens.txt", std::string(300000, 't'));
    write_file(dir / "top" / "empty.bin", "");
    run(dir.path(), {"tar", "-cf", "model.tar", "top"});
    const std::string tar = read_file(dir / "model.tar");
    write_file(dir / "one", tar.substr(0, 1000000));
    write_file(dir / "two", tar.substr(1000000));
    run(dir.path(), {"bzip2", "-k", "model.tar", "one", "two"});
    write_file(dir / "joined.tar.bz2", read_file(dir / "one.bz2") + read_file(dir / "two.bz2"));

    // lbzip2 would take a file name from these and decode that file instead.
    fs::create_directories(dir / "other" / "top");
    write_file(dir / "other" / "top" / "encoder.onnx", "another model");
    const fs::path other = make_archive(dir / "other", "other", {"top"});
    Decoder hostile = decoders()[1];
    hostile.name = "lbzip2 with arguments in the environment";
    // Replaces the whole environment and with it the recording spawner, so what this decoder
    // starts is not listed.
    hostile.env = brund::Env::for_test(
        {{"PATH", "/usr/bin:/bin"}, {"LBZIP2", other.string()}, {"BZIP2", other.string()}});
    Decoder missing{.name = "lbzip2 not installed"};
    // An environment is set, so lbzip2 is tried, but PATH names a folder that was never made and
    // the program is not found.
    missing.env = brund::Env::for_test({{"PATH", (dir / "no-programs").string()}});
    std::vector<Decoder> all = decoders();
    all.push_back(hostile);
    all.push_back(missing);
    for (const Decoder& decoder : all) {
        for (const char* archive : {"model.tar.bz2", "joined.tar.bz2"}) {
            SCOPED_TRACE(decoder.name + " " + archive);
            const fs::path out = dir / "out";
            // Clears the destination each round, so files left by the previous decoder cannot
            // satisfy the checks.
            fs::remove_all(out);
            ASSERT_TRUE(extract_model_archive(dir / archive, out, "top", {}, {}, {}, decoder.lbzip2_env()));
            EXPECT_EQ(names_in(out), (std::vector<std::string>{"empty.bin", "encoder.onnx", "sub"}));
            for (const char* name : {"encoder.onnx", "sub/tokens.txt", "empty.bin"})
                EXPECT_TRUE(read_file(out / name) == read_file(dir / "top" / name)) << name;
        }
    }
    // Entry 1 is the recording lbzip2 decoder, started once for each of the two archives.
    EXPECT_EQ(all[1].started->size(), 2u);
}

// Quitting ends the unpacking by lbzip2 as it ends the built-in one, and the
// program does not outlive it.
TEST(ExtractModelArchive, CancellationStopsEitherDecoder) {
    TempDir dir;
    fs::create_directories(dir / "top");
    write_file(dir / "top" / "model.onnx", random_bytes(6 * 1048576, 5));
    const fs::path archive = make_archive(dir.path(), "model", {"top/model.onnx"});
    for (const Decoder& decoder : decoders()) {
        SCOPED_TRACE(decoder.name);
        // The callback answers no three times and yes the fourth time. A final count of exactly 4
        // shows that the extraction stops at the first yes and does not ask again.
        int asked = 0;
        auto result = extract_model_archive(
            archive, dir / "out", "top", {}, {}, [&asked] { return ++asked > 3; }, decoder.lbzip2_env());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Model download failed: archive: model installation cancelled");
        EXPECT_EQ(asked, 4);
    }
}

TEST(ExtractModelArchive, DamagedArchivesFailAsDownloadsAndKeepWhatWasWritten) {
    TempDir dir;
    fs::create_directories(dir / "top");
    // Two random files of equal size take about half of the archive each, so three quarters of the
    // way in lies near the middle of b.onnx, well after the end of a.onnx.
    write_file(dir / "top" / "a.onnx", random_bytes(2000000, 3));
    write_file(dir / "top" / "b.onnx", random_bytes(2000000, 4));
    const fs::path archive = make_archive(dir.path(), "model", {"top/a.onnx", "top/b.onnx"});
    const std::string whole = read_file(archive);

    struct Case {
        std::string name;
        std::string bytes;
    };
    std::string flipped = whole;
    flipped[whole.size() * 3 / 4] ^= 0x10;
    const std::vector<Case> cases = {
        {"truncated in the second file", whole.substr(0, whole.size() * 3 / 4)},
        {"a byte changed in the second file", flipped},
        {"not bzip2 at all", std::string(1000, 'x')},
        {"empty", ""},
    };
    for (const Decoder& decoder : decoders()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(decoder.name + ": " + c.name);
            const fs::path damaged = dir / "damaged.tar.bz2";
            write_file(damaged, c.bytes);
            // The case's index in the name gives each pair of decoder and case its own
            // destination.
            const fs::path out = dir / ("out-" + decoder.name + std::to_string(&c - cases.data()));
            auto result = extract_model_archive(damaged, out, "top", {}, {}, {}, decoder.lbzip2_env());
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), ModelArchiveError::Kind::DownloadFailed);
            EXPECT_TRUE(result.error().message().starts_with("Model download failed: archive: "))
                << result.error().message();
            // lbzip2 hands over nothing of the blocks it decoded beside a damaged one.
            if (&c == &cases.front() && !decoder.env) {
                // The first file was complete before the cut, and the failed call leaves it in
                // place.
                EXPECT_EQ(read_file(out / "a.onnx"), read_file(dir / "top" / "a.onnx"));
            }
        }
    }

    // A missing archive is an I/O error and not a damaged download, and it is noticed before the
    // destination folder is made.
    auto missing = extract_model_archive(dir / "missing.tar.bz2", dir / "never", "top", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ModelArchiveError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir / "never"));
}

}  // namespace
}  // namespace norv
