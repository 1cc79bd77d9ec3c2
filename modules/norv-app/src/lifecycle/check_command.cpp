/*
 * Runs the `check` command: reads its JSON arguments, lays them over an updater configuration,
 * asks for an update and answers with JSON text. A found update is stored in UpdateResources under
 * a number, and the reply carries that number so a later call can get or take the update. The
 * store locks its mutex in every method, so threads may share it. Arguments are all read for type
 * before the configuration changes, and an update is stored only once its date has been formatted.
 */
#include "norv-app/lifecycle/check_command.h"

#include <fmt/format.h>

#include <algorithm>

#include "brund-json/json.h"
#include "brund-support/text.h"

namespace norv::updater {

namespace json = brund::json;
using Kind = UpdaterError::Kind;

std::uint32_t UpdateResources::add(Update update) {
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_++;
    // The counter is unsigned and wraps to 0 after 4294967295; an update still held under a reused
    // number would be replaced.
    updates_.insert_or_assign(rid, std::move(update));
    return rid;
}

std::optional<Update> UpdateResources::get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    const auto found = updates_.find(rid);
    if (found == updates_.end()) return std::nullopt;
    // The caller gets a copy and the entry stays, so the same number can be used again; take()
    // removes it.
    return found->second;
}

std::optional<Update> UpdateResources::take(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    const auto found = updates_.find(rid);
    if (found == updates_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the entry. A second take() of the same number
    // finds nothing.
    Update update = std::move(found->second);
    updates_.erase(found);
    return update;
}

bool valid_header_name(std::string_view name) {
    // Together with letters and digits, these are the characters HTTP allows in a header name.
    // Space and ':' are not among them, so "X Y" and "X:" are refused.
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::ranges::all_of(name, [marks](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               marks.find(c) != std::string_view::npos;
    });
}

bool valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Going through unsigned char lets bytes from 0x80 up pass, where a signed char would be
        // negative. Line breaks and other control bytes except tab are refused, so a value cannot
        // end its header line. An empty value passes.
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

namespace {

UpdaterError argument_error(std::string_view key, std::string reason) {
    return UpdaterError::of(Kind::ShellError,
                            fmt::format("invalid args `{}` for command `check`: {}", key, std::move(reason)));
}

std::expected<Headers, UpdaterError> read_headers(const json::Value& value) {
    if (!value.is_array())
        return std::unexpected(argument_error("headers", json::invalid_type(value, "a sequence")));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const json::Value& pair : value) {
        // The checks run left to right, so the elements are looked at only when the pair is an
        // array of exactly two. An array with two wrong element types is also reported through
        // invalid_length, with size 2.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return std::unexpected(argument_error(
                "headers", pair.is_array() ? json::invalid_length(pair.size(), "a tuple of two strings")
                                           : json::invalid_type(pair, "a tuple of two strings")));
        pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return pairs;
}

std::string metadata_json(std::uint32_t rid, const Update& update, const std::optional<std::string>& date) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object()
        .field("rid", std::uint64_t{rid})
        .field("currentVersion", update.current_version)
        .field("version", update.version)
        .field("date", date)
        .field("body", update.body)
        .key("rawJson")
        .value(update.raw_json)
        .end_object();
    return out;
}

}  // namespace

std::expected<std::string, UpdaterError> check_command(UpdaterBuilder builder, const json::Value& arguments,
                                                       UpdateResources& resources,
                                                       const CheckOptions& options) {
    // A missing key, a null value and arguments that are not an object all count as "not given".
    // The pointer leads into arguments and is valid as long as that value is.
    const auto argument = [&arguments](std::string_view key) -> const json::Value* {
        if (!arguments.is_object()) return nullptr;
        const auto found = arguments.find(key);
        return found == arguments.end() || found->is_null() ? nullptr : &*found;
    };
    Headers added;
    if (const json::Value* headers = argument("headers")) {
        auto read = read_headers(*headers);
        if (!read) return std::unexpected(std::move(read).error());
        added = std::move(*read);
    }
    std::optional<std::chrono::milliseconds> timeout;
    if (const json::Value* value = argument("timeout")) {
        auto millis = json::read_u64(*value);
        if (!millis) return std::unexpected(argument_error("timeout", std::move(millis).error()));
        timeout = std::chrono::milliseconds(*millis);
    }
    std::optional<std::string> proxy_text, target;
    if (const json::Value* value = argument("proxy")) {
        auto text = json::read_string(*value);
        if (!text) return std::unexpected(argument_error("proxy", std::move(text).error()));
        proxy_text = std::move(*text);
    }
    if (const json::Value* value = argument("target")) {
        auto text = json::read_string(*value);
        if (!text) return std::unexpected(argument_error("target", std::move(text).error()));
        target = std::move(*text);
    }

    // The builder is this function's own copy, so an early return for a bad header drops the ones
    // merged before it.
    for (auto& [name, value] : added) {
        if (!valid_header_name(name)) return std::unexpected(UpdaterError::of(Kind::BadHeaderName));
        if (!valid_header_value(value)) return std::unexpected(UpdaterError::of(Kind::BadHeaderValue));
        // Names match without regard to ASCII case: "accept" replaces the value of an existing
        // "Accept", whose spelling stays. If the arguments repeat a name, the last value wins.
        const auto same = std::ranges::find_if(builder.headers, [&name](const auto& header) {
            return brund::equals_ignore_ascii_case(header.first, name);
        });
        if (same != builder.headers.end()) {
            same->second = std::move(value);
        } else {
            builder.headers.emplace_back(std::move(name), std::move(value));
        }
    }
    // Options that were not given leave the builder's own settings in place.
    if (timeout) builder.timeout = timeout;
    if (proxy_text) {
        auto url = brund::parse_url(*proxy_text);
        if (!url) return std::unexpected(UpdaterError::of(Kind::UrlInvalid, url.error()));
        builder.proxy = std::move(*url);
    }
    if (target) builder.target = std::move(target);

    auto updater = updater_build(std::move(builder));
    if (!updater) return std::unexpected(std::move(updater).error());
    auto checked = updater_check(*updater, options);
    if (!checked) return std::unexpected(std::move(checked).error());
    // No update is a success, answered with the JSON text null and no stored entry.
    if (!*checked) return std::string("null");
    std::optional<std::string> date;
    if ((*checked)->date) {
        date = format_offset_time(*(*checked)->date);
        // Returning here, before add(), leaves no entry behind whose number the caller never
        // learns.
        if (!date) return std::unexpected(UpdaterError::of(Kind::DateFormat));
    }
    Update update = std::move(**checked);
    // add() receives a copy, because the reply below still reads from update.
    const std::uint32_t rid = resources.add(update);
    return metadata_json(rid, update, date);
}

}  // namespace norv::updater
