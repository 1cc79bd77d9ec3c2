/*
 * Checks how raw chat entries become the messages of a call: which entries are kept, which offset
 * they get and which links and attachment files go with them. Most tests build a throwaway
 * hand-off folder on disk, since attachments are resolved against real files, and pass it with
 * hand-made entries to recap_chat_messages or recap_attachment_resolve. Link finding and scheme
 * parsing are tested on plain strings alone.
 */
#include "norv-brund/call_chat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

// A hand-off folder with two attachments, and a file beside it that quav
// may name but norv must never read.
struct ChatHandoff {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    brund::test::TempDir dir;
    fs::path folder = dir / "handoff";
    fs::path outside = dir / "private.key";
    ChatHandoff() {
        fs::create_directories(folder / "context");
        brund::test::write_file(folder / "context" / "slides.pdf", "pdf");
        brund::test::write_file(folder / "context" / "with space.txt", "txt");
        brund::test::write_file(outside, "secret");
    }
    // Gives the path with symbolic links resolved, the form the resolver returns, so tests still
    // match when the temporary directory itself lies behind a link. It throws if the file does not
    // exist.
    fs::path in(std::string_view name) const { return fs::canonical(folder / "context" / name); }
};

// With no time given, an entry depends on sent_at or occurred_at, which the test sets afterwards.
ChatDto chat(std::string id, std::optional<std::int64_t> at, std::string text) {
    ChatDto entry;
    entry.id = std::move(id);
    entry.timestamp_ms = at;
    entry.text = std::move(text);
    return entry;
}

TEST(CallChat, FindsTrimsAndCompletesLinksInText) {
    struct Case {
        const char* text;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {"see https://a.example/x.", {"https://a.example/x"}},
        {"(see https://a.example/x).", {"https://a.example/x"}},
        {"https://a.example/wiki/A_(b)", {"https://a.example/wiki/A_(b)"}},
        {"[https://a.example/x]", {"https://a.example/x"}},
        {"go to WWW.Example.com/Path!?", {"http://WWW.Example.com/Path"}},
        {"HTTPS://A.example and http://b.example, too", {"HTTPS://A.example", "http://b.example"}},
        {"<https://a.example/x>\"quoted\"", {"https://a.example/x"}},
        {"xhttps://glued.example", {}},
        {"no links here", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(chat_text_links(c.text), c.links);
    }
}

TEST(CallChat, SchemesFollowTheUriSyntax) {
    EXPECT_EQ(url_scheme("https://x"), "https");
    EXPECT_EQ(url_scheme("svn+ssh://x"), "svn+ssh");
    EXPECT_EQ(url_scheme("mailto:a@b"), "mailto");
    // In turn: no colon at all, an empty scheme, a leading digit, a space and an underscore. None
    // of these can form a scheme, which starts with a letter and goes on with letters, digits,
    // "+", "-" or ".".
    for (const char* none : {"no-colon", ":x", "1http://x", "ht tp://x", "h_t://x"}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(url_scheme(none));
    }
}

TEST(CallChat, KeepsOnlyWebLinksOncePerMessage) {
    ChatHandoff h;
    ChatDto first = chat("m1", 1, "");
    // Of five listed links one survives: the first is trimmed, the ftp link, the one without a
    // scheme and the one with an inner space go, and the last repeats the first. The empty text
    // does not drop the message, as it still has a link.
    first.links = std::vector<std::string>{" https://a.example", "ftp://f.example", "no-scheme",
                                           "https://a b", "https://a.example"};
    // This link comes from the text instead of a list. It repeats one from the first message and
    // still stays, because repeats are removed within a message and not across the chat.
    ChatDto second = chat("m2", 2, "again https://a.example");
    const auto messages = recap_chat_messages({first, second}, {}, std::nullopt, h.folder);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].links, std::vector<std::string>{"https://a.example"});
    EXPECT_EQ(messages[1].links, std::vector<std::string>{"https://a.example"});
}

TEST(CallChat, ChoosesEntriesByKindIdAndTime) {
    ChatHandoff h;
    const auto start = brund::parse_rfc3339("2026-03-01T10:00:00Z");
    std::vector<ChatDto> entries;
    entries.push_back(chat(" first ", 30, "kept, trimmed id"));
    // Ids are compared after trimming, so " first " has already claimed this one.
    entries.push_back(chat("first", 1, "a repeat of a claimed id"));
    ChatDto unknown_kind = chat("k", 1, "dropped");
    // Kinds are matched with their case; "Chat" is refused, while an entry without a kind passes.
    unknown_kind.kind = "Chat";
    entries.push_back(unknown_kind);
    ChatDto event_kind = chat("e", 5, "kept");
    event_kind.kind = "chatMessage";
    entries.push_back(event_kind);
    ChatDto untimed = chat("untimed", std::nullopt, "dropped, claims its id");
    // An unreadable sent_at is not made up for by the valid occurred_at below, so the entry has no
    // time and goes. Its id still counts as taken, which drops the next entry too.
    untimed.sent_at = "not a time";
    untimed.occurred_at = "2026-03-01T10:00:01Z";
    entries.push_back(untimed);
    entries.push_back(chat("untimed", 1, "a repeat of a dropped id"));
    ChatDto sent = chat("sent", std::nullopt, "at 1235");
    // 1.2345 seconds after the start is 1234.5 ms, rounded up to 1235.
    sent.sent_at = "2026-03-01T10:00:01.2345Z";
    entries.push_back(sent);
    ChatDto occurred = chat("early", std::nullopt, "before the start");
    // Two seconds before the start would be -2000; offsets below zero become 0, as with the given
    // -5 below.
    occurred.occurred_at = "2026-03-01T09:59:58Z";
    entries.push_back(occurred);
    entries.push_back(chat("negative", -5, "at 0"));
    // White space counts as text here, whereas the empty text in the next entry drops it for lack
    // of any content.
    entries.push_back(chat("blank", 7, " \t"));
    entries.push_back(chat("empty", 8, ""));
    entries.push_back(chat("", 1, "no id"));

    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& m : recap_chat_messages(entries, {}, start, h.folder))
        got.emplace_back(m.id, m.timestamp_ms);
    // "early" and "negative" share offset 0, so their ids decide the order.
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"early", 0}, {"negative", 0}, {"e", 5}, {"blank", 7}, {"first", 30}, {"sent", 1235}};
    EXPECT_EQ(got, expected);

    // Without the call's start only entries with their own offset stay.
    EXPECT_EQ(recap_chat_messages({sent}, {}, std::nullopt, h.folder).size(), 0u);
}

TEST(CallChat, ResolvesAttachmentsOnlyInsideTheHandoff) {
    ChatHandoff h;
    const std::string folder = fs::absolute(h.folder).string();
    struct Case {
        const char* what;
        AttachmentDto dto;
        std::optional<fs::path> file;
    };
    // A payload reference takes precedence even when it leads nowhere: the third case has a good
    // source path and still resolves to nothing. Source paths must be absolute, and file URLs may
    // name no host or localhost. Whatever the form, the file has to lie inside the hand-off, also
    // after ".." steps are followed.
    const std::vector<Case> cases = {
        {"a payload reference", {.payload_reference = "context/slides.pdf"}, h.in("slides.pdf")},
        {"a relative path", {.relative_path = "context/slides.pdf"}, h.in("slides.pdf")},
        {"a reference outside context, with a good source path",
         {.source_path = folder + "/context/slides.pdf", .payload_reference = "slides.pdf"},
         std::nullopt},
        {"an absolute path inside", {.source_path = folder + "/context/slides.pdf"}, h.in("slides.pdf")},
        {"a file URL with localhost and an escape",
         {.file_url = "FILE://localhost" + folder + "/context/with%20space.txt"},
         h.in("with space.txt")},
        {"a file URL without host",
         {.file_url = "file://" + folder + "/context/slides.pdf"},
         h.in("slides.pdf")},
        {"a file URL of another host",
         {.file_url = "file://server" + folder + "/context/slides.pdf"},
         std::nullopt},
        {"a cut escape", {.file_url = "file://" + folder + "/context/slides.pdf%2"}, std::nullopt},
        {"an escape that is no UTF-8", {.file_url = "file://" + folder + "/context/%ff"}, std::nullopt},
        {"a host alone", {.file_url = "file://localhost"}, std::nullopt},
        {"a readable file outside the hand-off", {.source_path = h.outside.string()}, std::nullopt},
        {"a climb out of the hand-off", {.source_path = folder + "/context/../../private.key"}, std::nullopt},
        {"a file URL outside the hand-off", {.file_url = "file://" + h.outside.string()}, std::nullopt},
        {"a relative source path", {.source_path = "context/slides.pdf"}, std::nullopt},
        {"nothing naming a file", {.id = "x"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto resolved = recap_attachment_resolve(c.dto, h.folder, "m:attachment:0");
        // An ASSERT, because the comparison below reads c.file, which is empty in the cases that
        // expect no file.
        ASSERT_EQ(resolved.has_value(), c.file.has_value());
        if (resolved) {
            EXPECT_EQ(resolved->path, *c.file);
        }
    }
}

TEST(CallChat, AnAttachmentIsNamedAndIdentifiedFromItsRecord) {
    ChatHandoff h;
    // The id is trimmed, and the name is the last part of the original path even with Windows
    // separators. Media type, byte count and sha256 are handed on as the record gives them.
    auto named = recap_attachment_resolve({.id = "  a1 ",
                                           .payload_reference = "context/slides.pdf",
                                           .original_name = "C:\\docs\\Deck.pdf",
                                           .media_type = "application/pdf",
                                           .byte_count = 3,
                                           .sha256 = "abc"},
                                          h.folder, "fallback");
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, (CallAttachment{.byte_count = 3,
                                      .id = "a1",
                                      .path = h.in("slides.pdf"),
                                      .name = "Deck.pdf",
                                      .reference = "context/slides.pdf",
                                      .media_type = "application/pdf",
                                      .sha256 = "abc"}));
    // A blank id yields to the caller's fallback and a negative byte count is dropped. An original
    // name made of slashes has no last part and becomes "attachment"; only when no original name
    // is given, as in the next call, does the file's own name serve.
    auto bare = recap_attachment_resolve(
        {.id = " ", .relative_path = "context/slides.pdf", .original_name = "//", .byte_count = -1}, h.folder,
        "fallback");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, "fallback");
    EXPECT_EQ(bare->name, "attachment");
    EXPECT_FALSE(bare->byte_count);
    auto by_file = recap_attachment_resolve({.relative_path = "context/with space.txt"}, h.folder, "f");
    ASSERT_TRUE(by_file);
    EXPECT_EQ(by_file->name, "with space.txt");
}

// Candidates are taken from the list, the single record, the flat fields and then the asset ids.
// That gives the missing file position 0, the slides 1, "same" 2, its flat repeat 3 and the asset
// 4. The slides appear twice in the result because repeats are judged by id, not by path.
TEST(CallChat, GathersAttachmentsFromEveryFormInOrder) {
    ChatHandoff h;
    ChatDto entry = chat("m", 1, "");
    entry.attachments = std::vector<AttachmentDto>{{.relative_path = "context/missing.pdf"},
                                                   {.relative_path = "context/slides.pdf"}};
    entry.attachment = AttachmentDto{.id = "same", .relative_path = "context/with space.txt"};
    entry.attachment_payload_ref = "context/slides.pdf";
    entry.attachment_id = "same";
    entry.asset_ids = std::vector<std::string>{"unknown", "asset"};
    const AssetIndex assets{{"asset", {.relative_path = "context/slides.pdf"}}};
    const auto messages = recap_chat_messages({entry}, assets, std::nullopt, h.folder);
    ASSERT_EQ(messages.size(), 1u) << "a message with only attachments is kept";
    std::vector<std::string> ids;
    for (const auto& a : messages[0].attachments) ids.push_back(a.id);
    // Positions count every candidate, the missing file too; the asset not in
    // the index takes none; the flat record repeats "same" and goes.
    EXPECT_EQ(ids, (std::vector<std::string>{"m:attachment:1", "same", "m:attachment:4"}));
}

// Equal times fall back to comparing id bytes, so "B" (0x42) comes before "a" (0x61), which a
// comparison ignoring case would reverse.
TEST(CallChat, SortsByTimeThenIdBytes) {
    ChatHandoff h;
    const auto messages =
        recap_chat_messages({chat("b", 5, "x"), chat("a", 5, "x"), chat("B", 5, "x"), chat("c", 1, "x")}, {},
                            std::nullopt, h.folder);
    std::vector<std::string> ids;
    for (const auto& m : messages) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "B", "a", "b"}));
}

}  // namespace
}  // namespace norv
