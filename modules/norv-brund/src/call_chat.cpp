/*
 * Turns the loosely filled chat records of a call hand-off into an ordered list of messages, with
 * web links and attachments that name files in the hand-off folder. recap_chat_messages drives the
 * work: it settles each entry's id and time, gathers links from the entry's list and its text, and
 * passes the attachment candidates to recap_attachment_resolve. Nothing here reports an error: an
 * entry, link or attachment that cannot be used is left out and the rest goes on. The compiled
 * link pattern is the one piece of state shared between calls.
 */
#include "norv-brund/call_chat.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "brund-support/text.h"
#include "norv-brund/handoff_files.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// Null when the pattern does not compile; chat_text_links then finds no links instead of failing.
const icu::RegexPattern* link_pattern() {
    // Shared read-only once built; each use makes its own matcher.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        // A match starts at a word boundary and runs up to white space, an angle bracket, a quote
        // or a backtick. It therefore takes in sentence punctuation, which shorten_link removes
        // afterwards.
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("(?i)\\b(?:https?://|www\\.)[^\\s<>\"'`]+"), where, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

// Steps by whole decoded characters, so white space outside ASCII is tested as one code point and
// not byte by byte.
bool has_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, at);
        if (brund::is_white_space(c.value)) return true;
        at += c.size;
    }
    return false;
}

std::string trimmed(std::string_view text) {
    return std::string(brund::trim(text));
}

// Trailing punctuation, and closing brackets that close nothing in the link.
std::string shorten_link(std::string link) {
    // Counts over the link as it stands now, so each removal changes the next answer. For
    // "a_(b))." the full stop goes, then one bracket (two closing against one opening), and
    // "a_(b)" stays because the counts are equal.
    auto more_closing = [&link](char open, char close) {
        return std::ranges::count(link, close) > std::ranges::count(link, open);
    };
    while (!link.empty()) {
        const char last = link.back();
        bool drop = false;
        switch (last) {
            case '!':
            case '"':
            case '\'':
            case ',':
            case '.':
            case ':':
            case ';':
            case '?':
                drop = true;
                break;
            case ')':
                drop = more_closing('(', ')');
                break;
            case ']':
                drop = more_closing('[', ']');
                break;
            case '}':
                drop = more_closing('{', '}');
                break;
            default:
                break;
        }
        if (!drop) break;
        link.pop_back();
    }
    return link;
}

bool starts_with_ascii_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           brund::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// None for an escape that is cut short or not hexadecimal, such as "%4" at the end or "%zz".
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    // Checked on the whole result, because the bytes of one character may come from several
    // escapes, as in "%C3%A9".
    if (!brund::is_utf8(out)) return std::nullopt;
    return out;
}

// The file an absolute path or a file URL names, inside the hand-off.
std::optional<fs::path> absolute_attachment(std::string_view value, const fs::path& folder) {
    if (value.size() >= 8 && starts_with_ascii_ignoring_case(value, "file://")) {
        std::string_view rest = value.substr(7);
        if (rest.size() >= 9 && rest.starts_with("localhost")) rest.remove_prefix(9);
        if (!rest.starts_with('/')) return std::nullopt;
        auto decoded = percent_decoded(rest);
        if (!decoded) return std::nullopt;
        return handoff_absolute_file(*decoded, folder);
    }
    // A plain path is taken literally: a percent sign in it is part of the file name and is not
    // decoded.
    if (!value.starts_with('/')) return std::nullopt;
    return handoff_absolute_file(std::string(value), folder);
}

// Milliseconds from the start, from whole microseconds rounded half away
// from zero; 0 when negative or beyond 64 bits of microseconds.
std::int64_t offset_ms(brund::UtcTime at, brund::UtcTime start) {
    // 128 bits keep the product from overflowing for times far apart. The nanosecond part may be
    // negative: from 10.5 s to 11.25 s gives 1,000,000 - 250,000 = 750,000 microseconds, so 750
    // ms.
    const __int128 micros = (static_cast<__int128>(at.seconds) - start.seconds) * 1'000'000 +
                            (static_cast<__int128>(at.nanos) - start.nanos) / 1000;
    if (micros > std::numeric_limits<std::int64_t>::max() ||
        micros < std::numeric_limits<std::int64_t>::min())
        return 0;
    const double ms = std::round(static_cast<double>(static_cast<std::int64_t>(micros)) / 1000.0);
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Keeps http and https links without inner white space, in order of first appearance. Links are
// compared exactly, so two that differ only in case both stay.
std::vector<std::string> cleaned_links(const std::vector<std::string>& links) {
    std::vector<std::string> kept;
    for (const std::string& link : links) {
        std::string text = trimmed(link);
        const auto scheme = url_scheme(text);
        if (!scheme || has_white_space(text)) continue;
        const std::string lower = brund::to_lower(*scheme);
        if (lower != "http" && lower != "https") continue;
        if (std::ranges::find(kept, text) == kept.end()) kept.push_back(std::move(text));
    }
    return kept;
}

// The record the flat attachment keys make, when any of them names a file.
std::optional<AttachmentDto> flat_attachment(const ChatDto& entry) {
    // A name, type, size or hash alone makes no record, since there would be no file to resolve.
    if (!entry.attachment_source_path && !entry.attachment_payload_ref && !entry.file_url)
        return std::nullopt;
    AttachmentDto made;
    made.id = entry.attachment_id;
    made.source_path = entry.attachment_source_path;
    made.file_url = entry.file_url;
    made.payload_reference = entry.attachment_payload_ref;
    made.original_name = entry.attachment_name;
    made.media_type = entry.attachment_media_type;
    made.byte_count = entry.attachment_byte_count;
    made.sha256 = entry.attachment_sha256;
    return made;
}

}  // namespace

// The text before the first colon when it is a letter followed by letters, digits, "+", "-" or
// "."; its case is kept, so callers must fold it before comparing. "a/b:c" has none because of the
// slash.
std::optional<std::string> url_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(scheme.front())) return std::nullopt;
    for (char c : scheme) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::string(scheme);
}

// Links in the order of the text, repeats included; cleaned_links removes those later. When ICU
// reports an error, the links found so far are returned.
std::vector<std::string> chat_text_links(std::string_view text) {
    std::vector<std::string> links;
    const icu::RegexPattern* pattern = link_pattern();
    if (!pattern || text.empty()) return links;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return links;
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::string found;
        matcher->group(status).toUTF8String(found);
        if (U_FAILURE(status)) break;
        std::string link = shorten_link(std::move(found));
        // Without a scheme the link would be dropped by cleaned_links, which asks url_scheme for
        // one.
        if (starts_with_ascii_ignoring_case(link, "www.")) link = "http://" + link;
        links.push_back(std::move(link));
    }
    return links;
}

// Tries one location only, the first one present of payload reference, relative path, source path
// and file URL. When that one does not resolve, the others are not tried and the attachment is
// dropped. `reference` is set just for the first two.
std::optional<CallAttachment> recap_attachment_resolve(const AttachmentDto& attachment,
                                                       const fs::path& folder, std::string_view fallback_id) {
    CallAttachment resolved;
    std::optional<fs::path> file;
    if (const auto& reference =
            attachment.payload_reference ? attachment.payload_reference : attachment.relative_path) {
        file = handoff_relative_file(*reference, folder, "context");
        resolved.reference = *reference;
    } else if (const auto& value = attachment.source_path ? attachment.source_path : attachment.file_url) {
        file = absolute_attachment(*value, folder);
    }
    if (!file) return std::nullopt;
    resolved.path = std::move(*file);
    const std::string id = attachment.id ? trimmed(*attachment.id) : std::string();
    resolved.id = id.empty() ? std::string(fallback_id) : id;
    // A given name is cut to its last segment, so it carries no folders. The file's own name may
    // hold bytes that are not UTF-8 and is converted first.
    resolved.name = attachment.original_name
                        ? last_path_segment(*attachment.original_name)
                        : last_path_segment(brund::to_valid_utf8(resolved.path.filename().native()));
    if (resolved.name.empty()) resolved.name = "attachment";
    // The size is the one the record states; the file is not measured. A negative one is ignored.
    if (attachment.byte_count && *attachment.byte_count >= 0)
        resolved.byte_count = static_cast<std::uint64_t>(*attachment.byte_count);
    resolved.media_type = attachment.media_type;
    resolved.sha256 = attachment.sha256;
    return resolved;
}

// Takes the entries by value because their strings and lists are moved into the messages. An entry
// without a kind counts as chat.
std::vector<CallChatMessage> recap_chat_messages(std::vector<ChatDto> entries, const AssetIndex& assets,
                                                 std::optional<brund::UtcTime> call_start,
                                                 const fs::path& handoff_folder) {
    std::vector<CallChatMessage> messages;
    std::set<std::string, std::less<>> claimed;
    for (ChatDto& entry : entries) {
        if (entry.kind && *entry.kind != "chat" && *entry.kind != "chatMessage") continue;
        CallChatMessage message;
        message.id = entry.id ? trimmed(*entry.id) : std::string();
        // The id is claimed before the time and content are looked at, so a later entry with the
        // same id is dropped even when the first one is itself left out below.
        if (message.id.empty() || !claimed.insert(message.id).second) continue;

        // When sent_at is present but cannot be parsed, occurred_at is not consulted.
        const auto& time_text = entry.sent_at ? entry.sent_at : entry.occurred_at;
        if (time_text) message.sent_at = brund::parse_rfc3339(*time_text);
        // An explicit offset wins over the clock time, and a negative one becomes 0. Without it
        // both the sending time and the start of the call are needed, else the message has no
        // place in the call.
        if (entry.timestamp_ms) {
            message.timestamp_ms = std::max<std::int64_t>(*entry.timestamp_ms, 0);
        } else if (message.sent_at && call_start) {
            message.timestamp_ms = offset_ms(*message.sent_at, *call_start);
        } else {
            continue;
        }
        message.text = std::move(entry.text).value_or(std::string());

        std::vector<std::string> links = std::move(entry.links).value_or(std::vector<std::string>{});
        for (std::string& found : chat_text_links(message.text)) links.push_back(std::move(found));
        message.links = cleaned_links(links);

        // The order of the candidates matters: it decides the fallback ids and which of two
        // attachments with the same id is kept.
        std::vector<AttachmentDto> candidates =
            std::move(entry.attachments).value_or(std::vector<AttachmentDto>{});
        if (entry.attachment) candidates.push_back(std::move(*entry.attachment));
        if (auto flat = flat_attachment(entry)) candidates.push_back(std::move(*flat));
        for (const std::string& asset_id : entry.asset_ids.value_or(std::vector<std::string>{})) {
            // Copied and not moved, as several messages may refer to the same asset.
            if (auto asset = assets.find(asset_id); asset != assets.end())
                candidates.push_back(asset->second);
        }
        for (std::size_t position = 0; position < candidates.size(); ++position) {
            // The position counts candidates that do not resolve too: if the first fails, a second
            // one without an id still becomes "<message id>:attachment:1".
            const std::string fallback = message.id + ":attachment:" + std::to_string(position);
            auto resolved = recap_attachment_resolve(candidates[position], handoff_folder, fallback);
            if (!resolved) continue;
            const bool repeated = std::ranges::any_of(
                message.attachments,
                [&](const CallAttachment& earlier) { return earlier.id == resolved->id; });
            if (!repeated) message.attachments.push_back(std::move(*resolved));
        }

        message.sender_id = std::move(entry.sender_id);
        message.sender_name = std::move(entry.sender_name);
        if (!message.text.empty() || !message.links.empty() || !message.attachments.empty())
            messages.push_back(std::move(message));
    }
    // Ids are unique by now, so breaking ties by id gives one fixed order whatever the order of
    // the entries.
    std::ranges::stable_sort(messages, [](const CallChatMessage& a, const CallChatMessage& b) {
        if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
        return a.id < b.id;
    });
    return messages;
}

}  // namespace norv
