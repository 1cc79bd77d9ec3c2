// Typing a dictation in pieces: the first failure stops the typing, the rest
// goes to the clipboard, and the notification says truthfully where the text is.
#include "norv-app/injection/injection.h"

#include <gtest/gtest.h>

#include "dictation_fakes.h"

namespace norv {
namespace {

using test::DictationFixture;

// Feeds dictations in pieces to an injector that records them, and checks where the text ends up
// and what the user is told. The table describes one run per case: the injector fails from a given
// piece on, the clipboard works or refuses, and the summary, the clipboard and the notification
// are compared with the expected fields. The other tests cover the wait before each piece and the
// backend that uses the clipboard from the start.
struct FailureCase {
    const char* name;
    // Index of the first piece that fails, counted from 0; nullopt lets all of them through. With
    // 1, "one " is typed and "two three" is left over.
    std::optional<std::size_t> fail_from;
    InjectError::Kind kind;
    bool clipboard_works;
    // Matters for the notice when the clipboard fails too: the last two cases differ only in this
    // field and in the wording that follows from it.
    TextKept kept;
    // Expected:
    std::vector<std::string> typed;
    // The text that was not typed. It is set after a failure even when the clipboard refused it.
    std::optional<std::string> rest;
    std::optional<std::string> notice;
    // Stays Wtype once at least one piece was typed. When the first piece fails it is Clipboard,
    // even if copying failed as well.
    InjectMethod method;
    bool on_clipboard;
};

class InjectionTest : public DictationFixture {};

TEST_F(InjectionTest, AFailureStopsTypingAndTheNoticeSaysWhereTheTextIs) {
    const std::vector<FailureCase> cases = {
        {"no failure",
         std::nullopt,
         InjectError::Kind::Failed,
         true,
         TextKept::Nowhere,
         {"one ", "two ", "three"},
         std::nullopt,
         std::nullopt,
         InjectMethod::Wtype,
         false},
        {"first piece fails",
         0,
         InjectError::Kind::Failed,
         true,
         TextKept::Nowhere,
         {},
         "one two three",
         "norv can't type into the focused app here. The dictation is on the clipboard \u2014 paste it with "
         "Ctrl+V.",
         InjectMethod::Clipboard,
         true},
        {"fails after one piece",
         1,
         InjectError::Kind::Failed,
         true,
         TextKept::Nowhere,
         {"one "},
         "two three",
         "Part of the dictation couldn't be typed. The rest is on the clipboard \u2014 paste it with Ctrl+V.",
         InjectMethod::Wtype,
         true},
        {"elevated target",
         0,
         InjectError::Kind::Elevated,
         true,
         TextKept::Nowhere,
         {},
         "one two three",
         "The focused app runs as administrator, so norv can't type into it. The dictation is on the "
         "clipboard "
         "\u2014 paste it with Ctrl+V.",
         InjectMethod::Clipboard,
         true},
        {"clipboard fails, record kept",
         0,
         InjectError::Kind::Failed,
         false,
         TextKept::InDictationsFolder,
         {},
         "one two three",
         "The dictation couldn't be typed or copied. It is saved in norv's dictations folder.",
         InjectMethod::Clipboard,
         false},
        {"clipboard fails, nothing kept",
         0,
         InjectError::Kind::Failed,
         false,
         TextKept::Nowhere,
         {},
         "one two three",
         "The dictation couldn't be typed or copied, and it was not kept: dictation history is off.",
         InjectMethod::Clipboard,
         false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared because the injector moves into the context, which finish_injection
        // consumes, and the results are read after that.
        auto log = std::make_shared<test::InjectorLog>();
        log->fail_from = c.fail_from;
        log->fail_kind = c.kind;
        auto clip = std::make_shared<MemoryClipboard>();
        if (!c.clipboard_works) clip->set_failure("no display");
        install_desktop_hooks(*app.state, {clip, {}});
        // The desktop fake belongs to the fixture and collects notifications over all cases, so
        // only the growth since this point counts.
        const std::size_t notices_before = app.desktop->notifications().size();

        InjectionContext context(app.state, std::make_unique<test::RecordingInjector>(log));
        type_text(context, "one ", TextPiece::Chunk);
        // An empty piece must not reach the injector; it would show up as a fourth entry in the
        // case without a failure.
        type_text(context, "", TextPiece::Chunk);
        type_text(context, "two ", TextPiece::Chunk);
        type_text(context, "three", TextPiece::Final);
        const InjectionSummary summary = finish_injection(std::move(context), c.kept);

        std::vector<std::string> typed;
        for (const auto& piece : log->typed) typed.push_back(piece.text);
        EXPECT_EQ(typed, c.typed);
        EXPECT_EQ(summary.rest, c.rest);
        EXPECT_EQ(summary.inserted, !c.fail_from.has_value());
        EXPECT_EQ(summary.on_clipboard, c.on_clipboard);
        EXPECT_EQ(summary.method, c.method);
        EXPECT_EQ(summary.error.has_value(), c.fail_from.has_value());
        // The injector is finished exactly once, whether or not a piece failed.
        EXPECT_EQ(log->finished, 1);
        const auto notices = app.desktop->notifications();
        if (c.notice) {
            // Has to be an ASSERT, since back() on an empty list is undefined behaviour.
            ASSERT_EQ(notices.size(), notices_before + 1);
            EXPECT_EQ(notices.back().title, "Dictation");
            EXPECT_EQ(notices.back().body, *c.notice);
        } else {
            EXPECT_EQ(notices.size(), notices_before);
            EXPECT_EQ(clip->text(), std::nullopt);  // untouched without a failure
        }
        if (c.on_clipboard) {
            // Only the untyped rest is copied, so pasting does not repeat what was already typed:
            // "two three" after "one " went through.
            EXPECT_EQ(clip->text(), c.rest);
        }
    }
}

TEST_F(InjectionTest, EachPieceWaitsForTheKeysOnlyWhenTheBackendNeedsIt) {
    for (const bool needs : {true, false}) {
        auto log = std::make_shared<test::InjectorLog>();
        log->needs_release = needs;
        InjectionContext context(app.state, std::make_unique<test::RecordingInjector>(log));
        type_text(context, "a", TextPiece::Chunk);
        type_text(context, "b", TextPiece::Final);
        (void)finish_injection(std::move(context), TextKept::Nowhere);
        // Two pieces give two waits, one before each, because the user may hold keys again between
        // pieces; a backend that does not need the wait gets none.
        EXPECT_EQ(log->waits, needs ? 2 : 0);
    }
}

TEST_F(InjectionTest, TheClipboardBackendPutsTheWholeDictationOnTheClipboard) {
    // With no injector factory installed, the choice falls on the clipboard backend.
    install_desktop_hooks(*app.state, {clipboard, {}});
    InjectionContext context(app.state, choose_injection_backend(*app.state));
    type_text(context, "Hello ", TextPiece::Chunk);
    type_text(context, "world.", TextPiece::Final);
    const InjectionSummary summary = finish_injection(std::move(context), TextKept::Nowhere);
    // For this backend reaching the clipboard counts as inserted, unlike the fallback after a
    // typing failure, where inserted is false.
    EXPECT_TRUE(summary.inserted);
    EXPECT_EQ(summary.method, InjectMethod::Clipboard);
    EXPECT_EQ(clipboard->text(), "Hello world.");
}

}  // namespace
}  // namespace norv
