// The wtype backend against stand-in wtype programs in the test's folder,
// found on the PATH as the start finds the real one.
#include "norv-app/injection/wtype_injector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "norv-app/shell/capability_probe.h"

namespace fs = std::filesystem;

namespace norv {
namespace {

// A shell script named wtype in a folder of its own. It writes down what it was given, then runs
// the test's body, which decides its output and exit code.
struct FakeWtype {
    brund::test::TempDir dir;
    fs::path bin = dir / "bin";
    fs::path record = dir / "arguments";
    brund::Env env = brund::Env::for_test();

    // `body` runs after the arguments and stdin are recorded.
    explicit FakeWtype(const std::string& body, std::string extra_variable = "NORV_TEST_MARK=kept") {
        fs::create_directories(bin);
        const fs::path script = bin / "wtype";
        // Arguments are recorded with a NUL after each, since no argument can contain one, while
        // newlines may occur inside them. The script reads its input to the end, so it would wait
        // forever on an input left open. The record's path stands in single quotes and must not
        // contain one.
        brund::test::write_file(script,
                                "#!/bin/sh\n"
                                "printf '%s\\0' \"$@\" > '" +
                                    record.string() +
                                    "'\n"
                                    "printf 'stdin=%s|mark=%s' \"$(cat)\" \"$NORV_TEST_MARK\" > '" +
                                    record.string() + ".extra'\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
        // Splits at the first '=', which the argument must contain: "NORV_TEST_MARK=kept" becomes
        // that name and the value "kept".
        const auto eq = extra_variable.find('=');
        // The script's folder comes first, so it is found before an installed wtype. The system
        // folders stay because the scripts call cat, head and tr.
        env = brund::Env::for_test({{"PATH", bin.string() + ":/usr/bin:/bin"},
                                    {extra_variable.substr(0, eq), extra_variable.substr(eq + 1)}});
    }

    WtypeInjector injector() const {
        // Uses the program lookup itself. If it fails, the test is marked failed but goes on with
        // the known path, as a function returning a value cannot use ASSERT.
        auto found = locate_cli_program(env, "wtype");
        EXPECT_TRUE(found.has_value());
        return WtypeInjector(found.value_or(bin / "wtype"), env);
    }

    std::vector<std::string> arguments() const {
        const std::string bytes = brund::test::read_file(record);
        std::vector<std::string> out;
        std::size_t start = 0;
        // Each NUL ends one argument, so "--", NUL, "hello", NUL gives two entries.
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            out.push_back(bytes.substr(start, end - start));
        return out;
    }
    std::string extra() const { return brund::test::read_file(fs::path(record.string() + ".extra")); }
};

TEST(WtypeInjectorTest, TypesTheTextAsOneArgumentAfterTheOptionsEnd) {
    // Texts that look like options must not be taken for them, and quotes, $HOME and backticks
    // must arrive unexpanded, which shows that no shell reads the text.
    const std::vector<std::string> texts = {"hello",
                                            "-n 5 words",
                                            "--help",
                                            "it's \"quoted\" $HOME `x` ;|&",
                                            "two\nlines",
                                            "gr\xc3\xbc\xc3\x9f dich",
                                            ""};
    for (const std::string& text : texts) {
        FakeWtype fake("echo 'typed' ; exit 0");
        const WtypeInjector injector = fake.injector();
        EXPECT_EQ(injector.method(), InjectMethod::Wtype);
        auto typed = injector.wtype_type_text(text);
        // The streamed part is evaluated only when the check fails, so error() is not touched on a
        // success.
        EXPECT_TRUE(typed.has_value()) << text << ": " << typed.error().message;
        EXPECT_EQ(fake.arguments(), (std::vector<std::string>{"--", text}));
        EXPECT_EQ(fake.extra(), "stdin=|mark=kept");  // empty input, the Env's environment
    }
}

TEST(WtypeInjectorTest, AFailedRunGivesItsErrorOutput) {
    struct Case {
        std::string name;
        std::string body;
        InjectError::Kind kind;
        std::string message;
    };
    // The message is "wtype: " plus the trimmed error output, and the prefix stands alone when
    // there is none. The byte 0xFF is not valid UTF-8 and becomes U+FFFD. The last case writes
    // 300000 bytes to each stream, more than a pipe usually holds, so neither may block the
    // program; the message keeps 65536 of them.
    const std::vector<Case> cases = {
        {"exit 1 after an error line",
         "printf '  Compositor does not support the virtual keyboard protocol\\n\\n' >&2; exit 1",
         InjectError::Kind::TypingFailed, "wtype: Compositor does not support the virtual keyboard protocol"},
        {"exit 3 without a word", "exit 3", InjectError::Kind::TypingFailed, "wtype: "},
        {"invalid UTF-8 replaced", "printf 'bad \\377 byte' >&2; exit 2", InjectError::Kind::TypingFailed,
         "wtype: bad \xef\xbf\xbd byte"},
        {"killed by a signal", "echo 'about to die' >&2; kill -9 $$", InjectError::Kind::TypingFailed,
         "wtype: about to die"},
        {"much output on both streams",
         "head -c 300000 /dev/zero; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 1",
         InjectError::Kind::TypingFailed, "wtype: " + std::string(64 * 1024, 'e')},
    };
    for (const Case& c : cases) {
        FakeWtype fake(c.body);
        auto typed = fake.injector().wtype_type_text("text");
        ASSERT_FALSE(typed.has_value()) << c.name;
        EXPECT_EQ(typed.error().kind, c.kind) << c.name;
        EXPECT_EQ(typed.error().message, c.message) << c.name;
    }
}

TEST(WtypeInjectorTest, AProgramThatCannotStartIsNotRunnable) {
    brund::test::TempDir dir;
    brund::test::write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    // Readable and writable but not executable, so starting it is refused even though the file
    // exists.
    fs::permissions(dir / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        fs::path program;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "missing" / "wtype", "wtype: No such file or directory (os error 2)"},
        {dir / "not-executable", "wtype: Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        // Built with the path directly, because a PATH search is not what is tested here.
        const WtypeInjector injector(c.program, brund::Env::for_test());
        auto typed = injector.wtype_type_text("text");
        ASSERT_FALSE(typed.has_value()) << c.program;
        // Failed, not TypingFailed: the program never ran, so the message carries the system's
        // error instead of error output.
        EXPECT_EQ(typed.error().kind, InjectError::Kind::Failed) << c.program;
        EXPECT_EQ(typed.error().message, c.message) << c.program;
    }
}

}  // namespace
}  // namespace norv
