/*
 * Decodes a release manifest from JSON into a RemoteRelease and converts its publication time from
 * and to text. The decoder works in two stages: read_wire pulls the fields from the reader into a
 * Wire, checking each value by itself, and finish_release then checks what depends on several
 * fields or on missing ones. The result carries either a map of platforms or a single url and
 * signature. The first fault ends the decoding and comes back as text.
 */
#include "norv-app/lifecycle/release_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "brund-json/json.h"
#include "brund-support/try.h"
#include "brund-support/url.h"

namespace norv::updater {

namespace json = brund::json;
using json::PullReader;
using json::Token;

namespace {

// Faults of the format carry no position; the reader's syntax faults do.
template <class T>
using Read = std::expected<T, std::string>;

// Turns the reader's ParseError into the plain text that Read carries, so BRUND_TRY can pass
// syntax and format faults up alike. The void case is split off because there is no value to move.
template <class T>
Read<T> syntax(std::expected<T, json::ParseError> result) {
    if (!result) return std::unexpected(result.error().message());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Parses the URL just to check it and returns the text as the document wrote it, not a normalised
// form.
Read<std::string> read_url(const json::Value& value) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text).error());
    if (auto url = brund::parse_url(*text); !url) return std::unexpected(std::move(url).error());
    return std::move(*text);
}

Read<std::optional<std::string>> read_optional_url(const json::Value& value) {
    // This is a success with an empty value, so a null url ends up like a missing one.
    if (value.is_null()) return std::nullopt;
    auto url = read_url(value);
    if (!url) return std::unexpected(std::move(url).error());
    return std::move(*url);
}

// Strips each leading lower-case "v" before parsing: "v1.2.3" and "vv1.2.3" both read as 1.2.3,
// while a capital "V" is left for SemVer::parse to judge.
Read<brund::SemVer> read_version(const json::Value& value) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text).error());
    std::string_view bare = *text;
    while (bare.starts_with('v')) bare.remove_prefix(1);
    return brund::SemVer::parse(bare);
}

// The fields as the document gives them, before the checks that follow the keys.
struct Wire {
    std::optional<brund::SemVer> version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<StaticPlatforms> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

Read<ReleaseManifestPlatform> read_platform(PullReader& reader) {
    const Token token = BRUND_TRY(syntax(reader.peek()));
    if (token != Token::Object) {
        const json::Value found = BRUND_TRY(syntax(reader.read_value()));
        return std::unexpected(json::invalid_type(found, "struct ReleaseManifestPlatform"));
    }
    BRUND_TRY(syntax(reader.begin_object()));
    std::optional<std::string> url, signature;
    std::string key;
    while (BRUND_TRY(syntax(reader.next_member(key)))) {
        if (key != "url" && key != "signature") {
            BRUND_TRY(syntax(reader.skip_value()));
            continue;
        }
        std::optional<std::string>& slot = key == "url" ? url : signature;
        // A filled slot is proof of a repeat here, since neither field accepts null and an
        // accepted value fills its slot. read_wire cannot rely on this and keeps its own flags.
        if (slot) return std::unexpected(json::duplicate_field(key));
        const json::Value value = BRUND_TRY(syntax(reader.read_value()));
        slot = key == "url" ? BRUND_TRY(read_url(value)) : BRUND_TRY(json::read_string(value));
    }
    if (!url) return std::unexpected(json::missing_field("url"));
    if (!signature) return std::unexpected(json::missing_field("signature"));
    return ReleaseManifestPlatform{std::move(*url), std::move(*signature)};
}

Read<std::optional<StaticPlatforms>> read_platforms(PullReader& reader) {
    const Token token = BRUND_TRY(syntax(reader.peek()));
    if (token == Token::Null) {
        BRUND_TRY(syntax(reader.read_null()));
        return std::nullopt;
    }
    if (token != Token::Object) {
        const json::Value found = BRUND_TRY(syntax(reader.read_value()));
        return std::unexpected(json::invalid_type(found, "a map"));
    }
    BRUND_TRY(syntax(reader.begin_object()));
    StaticPlatforms platforms;
    std::string name;
    while (BRUND_TRY(syntax(reader.next_member(name)))) {
        // Two entries for one build leave it open which one is meant.
        if (platforms.contains(name)) return std::unexpected(json::duplicate_field(name));
        std::string key = name;
        platforms.emplace(std::move(key), BRUND_TRY(read_platform(reader)));
    }
    // An empty object gives an empty map, not nullopt. finish_release then takes the release as
    // one with platforms and does not look at url and signature, as it would after null.
    return platforms;
}

// The order is part of the format: read_wire casts an array position to Field, so position 0 is
// the version and 5 the signature. The same numbers index seen and field_names, so all of them
// must change together.
enum class Field { Version, Notes, PubDate, Platforms, Url, Signature };

Read<void> read_field(PullReader& reader, Field field, Wire& wire) {
    // Read straight from the reader, not through a Value, so that read_platforms meets the members
    // one by one and can refuse a repeated name.
    if (field == Field::Platforms) {
        wire.platforms = BRUND_TRY(read_platforms(reader));
        return {};
    }
    const json::Value value = BRUND_TRY(syntax(reader.read_value()));
    switch (field) {
        case Field::Version:
            wire.version = BRUND_TRY(read_version(value));
            break;
        case Field::Notes:
            wire.notes = BRUND_TRY(json::read_optional_string(value));
            break;
        case Field::PubDate:
            wire.pub_date = BRUND_TRY(json::read_optional_string(value));
            break;
        case Field::Url:
            wire.url = BRUND_TRY(read_optional_url(value));
            break;
        case Field::Signature:
            wire.signature = BRUND_TRY(json::read_optional_string(value));
            break;
        case Field::Platforms:
            break;
    }
    return {};
}

constexpr std::string_view expected_name = "struct InnerRemoteRelease";
constexpr std::size_t array_length = 6;

Read<Wire> read_wire(PullReader& reader) {
    const Token token = BRUND_TRY(syntax(reader.peek()));
    Wire wire;
    if (token == Token::Object) {
        BRUND_TRY(syntax(reader.begin_object()));
        struct Key {
            std::string_view name;
            Field field;
        };
        // "name" is a second spelling of "version". Both lead to the same Field, so a document
        // with both is refused as a duplicate of "version".
        static constexpr std::array<Key, 7> keys{{{"version", Field::Version},
                                                  {"name", Field::Version},
                                                  {"notes", Field::Notes},
                                                  {"pub_date", Field::PubDate},
                                                  {"platforms", Field::Platforms},
                                                  {"url", Field::Url},
                                                  {"signature", Field::Signature}}};
        static constexpr std::array<std::string_view, 6> field_names{"version",   "notes", "pub_date",
                                                                     "platforms", "url",   "signature"};
        // The Wire cannot show which fields have been met, because null leaves its slot empty: in
        // {"notes": null, "notes": "x"} just this flag reveals the repeat.
        std::array<bool, 6> seen{};
        std::string name;
        while (BRUND_TRY(syntax(reader.next_member(name)))) {
            const auto key = std::ranges::find(keys, name, &Key::name);
            if (key == keys.end()) {
                BRUND_TRY(syntax(reader.skip_value()));
                continue;
            }
            const auto index = static_cast<std::size_t>(key->field);
            if (seen[index]) return std::unexpected(json::duplicate_field(field_names[index]));
            seen[index] = true;
            BRUND_TRY(read_field(reader, key->field, wire));
        }
        return wire;
    }
    if (token == Token::Array) {
        BRUND_TRY(syntax(reader.begin_array()));
        std::size_t count = 0;
        while (BRUND_TRY(syntax(reader.next_element()))) {
            // Surplus elements are skipped but still counted, so the error names the real length:
            // with 8 elements the last two are skipped and 8 is reported.
            if (count < array_length) {
                BRUND_TRY(read_field(reader, static_cast<Field>(count), wire));
            } else {
                BRUND_TRY(syntax(reader.skip_value()));
            }
            ++count;
        }
        if (count != array_length)
            return std::unexpected(
                json::invalid_length(count, fmt::format("{} with {} elements", expected_name, array_length)));
        return wire;
    }
    const json::Value found = BRUND_TRY(syntax(reader.read_value()));
    return std::unexpected(json::invalid_type(found, expected_name));
}

// Applies the rules that need the whole document: a version must be there, the date must parse,
// and without platforms both url and signature are required.
Read<RemoteRelease> finish_release(Wire wire) {
    if (!wire.version) return std::unexpected(json::missing_field("version"));
    RemoteRelease release;
    release.version = std::move(*wire.version);
    release.notes = std::move(wire.notes);
    if (wire.pub_date) {
        auto time = parse_offset_time(*wire.pub_date);
        if (!time)
            return std::unexpected(fmt::format(
                "invalid value for `pub_date`: `{}` is not an RFC 3339 date and time with an offset",
                *wire.pub_date));
        release.pub_date = *time;
    }
    // Platforms win: a url and signature given beside them are dropped without an error.
    if (wire.platforms) {
        release.data = std::move(*wire.platforms);
        return release;
    }
    if (!wire.url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!wire.signature)
        return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    release.data = ReleaseManifestPlatform{std::move(*wire.url), std::move(*wire.signature)};
    return release;
}

int two_digits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

std::expected<RemoteRelease, std::string> decode_release_manifest_text(std::string_view body) {
    PullReader reader(body);
    Wire wire = BRUND_TRY(read_wire(reader));
    BRUND_TRY(syntax(reader.finish()));
    return finish_release(std::move(wire));
}

std::expected<RemoteRelease, std::string> decode_release_manifest(const json::Value& body) {
    // Goes back through text so that both entry points obey the same rules. The replace handler
    // substitutes invalid UTF-8 instead of letting dump throw.
    return decode_release_manifest_text(body.dump(-1, ' ', false, json::Value::error_handler_t::replace));
}

std::optional<OffsetTime> parse_offset_time(std::string_view text) {
    // 20 is the length of the shortest form, "2024-01-02T03:04:05Z". The check also makes the
    // fixed positions used below valid.
    if (text.size() < 20 || text[10] != 'T') return std::nullopt;
    // A leap second (":60") has no time of its own here: it is read as the
    // second after ":59", so the time writes back and reads as itself.
    std::string leap;
    // Characters 17 and 18 are the seconds. "2016-12-31T23:59:60Z" is parsed as 23:59:59 and moved
    // on by one second, which gives 2017-01-01T00:00:00Z.
    if (text.substr(17, 2) == "60") {
        leap = std::string(text);
        leap.replace(17, 2, "59");
    }
    auto utc = brund::parse_rfc3339(leap.empty() ? text : std::string_view(leap));
    if (!utc) return std::nullopt;
    if (!leap.empty()) {
        const auto next = brund::add_seconds(*utc, 1);
        if (!next) return std::nullopt;
        utc = next;
    }
    if (text.back() == 'Z') return OffsetTime{*utc, 0};
    // parse_rfc3339 took the offset, so it is "+HH:MM" or "-HH:MM" at the end.
    const std::string_view offset = text.substr(text.size() - 6);
    if (offset[0] != '+' && offset[0] != '-') return std::nullopt;
    // The digits sit at 1 and 4, around the colon: "+05:30" gives 5 * 60 + 30 = 330, and "-03:00"
    // gives -180.
    const int minutes = two_digits(offset, 1) * 60 + two_digits(offset, 4);
    return OffsetTime{*utc, offset[0] == '-' ? -minutes : minutes};
}

// Writes the local time of the offset, not UTC: 2024-01-01T22:00:00 UTC with offset 330 becomes
// "2024-01-02T03:30:00+05:30". Returns nullopt when the shift fails or the local year does not fit
// four digits.
std::optional<std::string> format_offset_time(const OffsetTime& time) {
    const auto local = brund::add_seconds(time.utc, std::int64_t{time.offset_minutes} * 60);
    if (!local) return std::nullopt;
    const brund::CivilDateTime civil = brund::to_civil(*local);
    if (civil.year < 0 || civil.year > 9999) return std::nullopt;
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year, civil.month, civil.day,
                                  civil.hour, civil.minute, civil.second);
    if (civil.nanos != 0) {
        // Nine digits keep the leading zeros: 50000000 ns becomes "050000000" and then ".05". The
        // trimming stops in time because nanos is not zero here.
        std::string fraction = fmt::format("{:09}", civil.nanos);
        while (fraction.back() == '0') fraction.pop_back();
        out += "." + fraction;
    }
    // "+00:00" and "Z" both parse to offset 0, so both are written back as "Z".
    if (time.offset_minutes == 0) return out + "Z";
    // Division and remainder of a negative number are both negative, so the sign is written apart:
    // -90 gives "-01:30".
    const int magnitude = std::abs(time.offset_minutes);
    return out +
           fmt::format("{}{:02}:{:02}", time.offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// Builds a one-line description with the strings quoted and escaped. Signatures are left out,
// missing fields show as None, and a date that cannot be formatted shows as "?".
std::string describe(const RemoteRelease& release) {
    std::string data;
    if (const auto* platforms = std::get_if<StaticPlatforms>(&release.data)) {
        std::vector<std::string> names;
        for (const auto& [name, entry] : *platforms)
            names.push_back(fmt::format("{:?}: {:?}", name, entry.url));
        data = fmt::format("Static {{ platforms: {{{}}} }}", fmt::join(names, ", "));
    } else {
        data = fmt::format("Dynamic({:?})", std::get<ReleaseManifestPlatform>(release.data).url);
    }
    return fmt::format("RemoteRelease {{ version: {:?}, notes: {}, pub_date: {}, data: {} }}",
                       release.version.to_string(),
                       release.notes ? fmt::format("{:?}", *release.notes) : "None",
                       release.pub_date ? format_offset_time(*release.pub_date).value_or("?") : "None", data);
}

}  // namespace norv::updater
