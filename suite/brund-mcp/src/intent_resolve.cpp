#include "brund-mcp/intent_resolve.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "brund-support/text.h"

namespace brund::mcp {

namespace {

using graph::DeclaredAction;
using graph::ProjectChoice;
using json::Value;

constexpr std::int64_t default_span_minutes = 60;
constexpr int day_start_hour = 9;

bool is_listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void append_once(std::vector<std::string>& names, std::string_view name) {
    if (!is_listed(names, name)) names.emplace_back(name);
}

const Value* schema_member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Fixed-format reading: a run of digits of bounded length, then literals.
class FormScanner {
public:
    explicit FormScanner(std::string_view text) : text_(text) {}
    std::optional<std::int64_t> digits(std::size_t least, std::size_t most) {
        std::size_t n = 0;
        std::int64_t value = 0;
        while (n < most && pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
            value = value * 10 + (text_[pos_ + n] - '0');
            ++n;
        }
        if (n < least) return std::nullopt;
        pos_ += n;
        return value;
    }
    bool literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool done() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct WallClock {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

std::optional<CivilDate> scan_date(FormScanner& scan) {
    const auto year = scan.digits(1, 9);
    if (!year || !scan.literal('-')) return std::nullopt;
    const auto month = scan.digits(1, 2);
    if (!month || !scan.literal('-')) return std::nullopt;
    const auto day = scan.digits(1, 2);
    if (!day) return std::nullopt;
    const CivilDate date{*year, static_cast<int>(*month), static_cast<int>(*day)};
    if (!days_from_civil(date.year, date.month, date.day)) return std::nullopt;
    return date;
}

std::optional<WallClock> scan_clock(FormScanner& scan, bool with_seconds) {
    const auto hour = scan.digits(1, 2);
    if (!hour || *hour > 23 || !scan.literal(':')) return std::nullopt;
    const auto minute = scan.digits(1, 2);
    if (!minute || *minute > 59) return std::nullopt;
    WallClock clock{static_cast<int>(*hour), static_cast<int>(*minute), 0};
    if (with_seconds) {
        if (!scan.literal(':')) return std::nullopt;
        const auto second = scan.digits(1, 2);
        if (!second || *second > 59) return std::nullopt;
        clock.second = static_cast<int>(*second);
    }
    return clock;
}

CivilDateTime civil_at(const CivilDate& date, const WallClock& clock) {
    return CivilDateTime{date.year, date.month, date.day, clock.hour, clock.minute, clock.second, 0};
}

// "%Y-%m-%d" followed by `separator` and a time (with or without seconds).
std::optional<CivilDateTime> scan_local(std::string_view text, char separator, bool with_seconds) {
    FormScanner scan(text);
    const auto date = scan_date(scan);
    if (!date || !scan.literal(separator)) return std::nullopt;
    const auto clock = scan_clock(scan, with_seconds);
    if (!clock || !scan.done()) return std::nullopt;
    return civil_at(*date, *clock);
}

std::optional<CivilDate> scan_date_only(std::string_view text) {
    FormScanner scan(text);
    auto date = scan_date(scan);
    if (!date || !scan.done()) return std::nullopt;
    return date;
}

// RFC 3339 keeping the offset it was written with.
std::optional<OffsetDateTime> rfc3339_with_offset(std::string_view text) {
    const auto utc = parse_rfc3339(text);
    if (!utc) return std::nullopt;
    const char last = text.back();
    if (last == 'Z' || last == 'z') return OffsetDateTime{*utc, 0};
    const std::string_view zone = text.substr(text.size() - 6);
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
    const std::int32_t offset = (hours * 60 + minutes) * 60;
    return OffsetDateTime{*utc, zone[0] == '-' ? -offset : offset};
}

CivilDate local_date(const OffsetDateTime& time) {
    const auto civil = offset_civil(time);
    const CivilDateTime c = civil ? *civil : to_civil(time.utc);
    return CivilDate{c.year, c.month, c.day};
}

std::optional<OffsetDateTime> moved_by_minutes(const OffsetDateTime& time, std::int64_t minutes) {
    if (minutes > INT64_MAX / 60 || minutes < INT64_MIN / 60) return std::nullopt;
    const auto utc = add_seconds(time.utc, minutes * 60);
    if (!utc) return std::nullopt;
    return OffsetDateTime{*utc, time.offset_seconds};
}

std::optional<OffsetDateTime> berlin_day_start(const CivilDate& date) {
    return berlin_local_to_utc(civil_at(date, WallClock{day_start_hour, 0, 0}));
}

// A day word names a weekday (the latest on or before today) or a day
// counted from today.
struct DayWord {
    std::string_view word;
    bool weekday;
    int value;  // 0 Monday .. 6 Sunday, or days from today
};
constexpr std::array<DayWord, 21> day_words{{
    {"heute", false, 0},       {"today", false, 0},     {"gestern", false, -1}, {"yesterday", false, -1},
    {"vorgestern", false, -2}, {"morgen", false, 1},    {"tomorrow", false, 1}, {"montag", true, 0},
    {"monday", true, 0},       {"dienstag", true, 1},   {"tuesday", true, 1},   {"mittwoch", true, 2},
    {"wednesday", true, 2},    {"donnerstag", true, 3}, {"thursday", true, 3},  {"freitag", true, 4},
    {"friday", true, 4},       {"samstag", true, 5},    {"saturday", true, 5},  {"sonntag", true, 6},
    {"sunday", true, 6},
}};

const DayWord* day_word_find(std::string_view word) {
    for (const auto& entry : day_words)
        if (entry.word == word) return &entry;
    return nullptr;
}

// The hour of "9", "+9", "09" below 24, or "%H:%M"; none leaves a date only.
std::optional<WallClock> time_word_clock(std::string_view word) {
    while (!word.empty() && word.back() == 'h') word.remove_suffix(1);
    if (word.empty()) return std::nullopt;
    {
        FormScanner scan(word);
        if (auto clock = scan_clock(scan, false); clock && scan.done()) return clock;
    }
    std::string_view digits = word;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return WallClock{0, 0, 0};
    const std::string_view significant = digits.substr(first);
    if (significant.size() > 2) return std::nullopt;
    const int hour =
        significant.size() == 1 ? significant[0] - '0' : (significant[0] - '0') * 10 + (significant[1] - '0');
    if (hour >= 24) return std::nullopt;
    return WallClock{hour, 0, 0};
}

// A date-time value as read: an instant, a date only, or unreadable.
struct ReadDateTime {
    std::optional<OffsetDateTime> instant;
    std::optional<CivilDate> date;
};

std::optional<ReadDateTime> relative_date_time(std::string_view text, UtcTime now) {
    const std::string lowered = to_lower(text);
    const auto words = intent_time_words(lowered);
    if (words.empty()) return std::nullopt;
    const DayWord* day_word = day_word_find(words[0]);
    if (!day_word) return std::nullopt;
    const auto now_local = add_seconds(now, berlin_utc_offset(now));
    if (!now_local) return std::nullopt;
    const CivilDateTime today_civil = to_civil(*now_local);
    const auto today = days_from_civil(today_civil.year, today_civil.month, today_civil.day);
    if (!today) return std::nullopt;
    std::int64_t days = *today;
    if (day_word->weekday) {
        days -= (weekday_from_days(*today) - day_word->value + 7) % 7;
    } else {
        days += day_word->value;
    }
    const CivilDate date = civil_from_days(days);
    // A day beyond the calendar's range of instants is dropped too.
    if (!to_utc(civil_at(date, WallClock{}))) return std::nullopt;
    if (words.size() < 2) return ReadDateTime{std::nullopt, date};
    const auto clock = time_word_clock(words[1]);
    if (!clock) return ReadDateTime{std::nullopt, date};
    const auto instant = berlin_local_to_utc(civil_at(date, *clock));
    if (!instant) return std::nullopt;
    return ReadDateTime{instant, std::nullopt};
}

std::optional<ReadDateTime> read_date_time(std::string_view raw, UtcTime now) {
    const std::string_view text = trim(raw);
    if (text.empty()) return std::nullopt;
    if (auto instant = rfc3339_with_offset(text)) return ReadDateTime{instant, std::nullopt};
    for (const auto& [separator, seconds] :
         {std::pair{'T', true}, std::pair{'T', false}, std::pair{' ', false}}) {
        if (auto local = scan_local(text, separator, seconds)) {
            auto instant = berlin_local_to_utc(*local);
            if (!instant) return std::nullopt;
            return ReadDateTime{instant, std::nullopt};
        }
    }
    if (auto date = scan_date_only(text)) return ReadDateTime{std::nullopt, date};
    return relative_date_time(text, now);
}

std::string project_display(const ProjectChoice& project) {
    if (project.client) return project.title + " \u00b7 " + *project.client;
    return project.title;
}

std::string client_note(std::size_t count, std::string_view client, bool german) {
    if (german) {
        return count == 1 ? fmt::format("1 Projekt bei {}", client)
                          : fmt::format("{} Projekte bei {}", count, client);
    }
    return count == 1 ? fmt::format("1 project at {}", client)
                      : fmt::format("{} projects at {}", count, client);
}

std::string intent_title(const DeclaredAction& command, bool german) {
    const auto& first = german ? command.title_de : command.title_en;
    const auto& second = german ? command.title_en : command.title_de;
    if (first) return *first;
    if (second) return *second;
    return command.title;
}

// The working state of one candidate's resolution.
struct Resolution {
    Value params;
    std::vector<std::string> assumed;
    Value properties = Value::object();
    std::vector<std::string> required;
    std::vector<std::string> date_time_keys;  // byte order
    IntentDateTimes date_times;
    std::map<std::string, CivilDate, std::less<>> dates;
    std::vector<IntentFact> lines;
    bool german = false;

    bool is_required(std::string_view key) const { return is_listed(required, key); }
    bool is_date_time_key(std::string_view key) const { return is_listed(date_time_keys, key); }
};

bool is_date_time_property(const Value& schema) {
    const Value* format = schema_member(schema, "format");
    return format && format->is_string() && format->get_ref<const std::string&>() == "date-time";
}

// Step A: a project parameter by id, by title, or through its client.
bool resolve_project(Resolution& r, std::string_view key, const std::vector<ProjectChoice>& projects,
                     const std::vector<std::string>& client_names) {
    std::vector<std::size_t> matches;
    std::optional<std::string> note;
    bool filled_by_program = false;
    const Value* given = schema_member(r.params, key);
    if (given && given->is_string()) {
        const std::string& text = given->get_ref<const std::string&>();
        for (std::size_t i = 0; i < projects.size(); ++i) {
            if (equals_ignore_ascii_case(projects[i].id, text)) {
                matches.push_back(i);
                break;
            }
        }
        if (matches.empty()) {
            std::vector<std::string> titles;
            titles.reserve(projects.size());
            for (const auto& project : projects) titles.push_back(project.title);
            matches = intent_name_matches(text, titles);
        }
        if (matches.empty()) {
            const auto clients = intent_name_matches(text, client_names);
            if (!clients.empty()) {
                const std::string& client = client_names[clients.front()];
                for (std::size_t i = 0; i < projects.size(); ++i) {
                    if (projects[i].client == client) matches.push_back(i);
                }
                note = client_note(matches.size(), client, r.german);
            }
        }
        if (matches.empty()) return false;
    } else {
        if (!r.is_required(key)) return true;
        if (projects.empty()) return false;
        for (std::size_t i = 0; i < projects.size(); ++i) matches.push_back(i);
        filled_by_program = true;
    }
    const bool by_id = key == "projectId";
    const auto param_value = [&](const ProjectChoice& project) { return by_id ? project.id : project.title; };
    const ProjectChoice& chosen = projects[matches.front()];
    r.params[std::string(key)] = param_value(chosen);
    if (matches.size() == 1) {
        intent_fact_push(r.lines, r.german, key, project_display(chosen),
                         filled_by_program || is_listed(r.assumed, key));
        return true;
    }
    IntentChoice choice;
    for (std::size_t i = 0; i < matches.size() && i < intent_choice_limit; ++i) {
        const ProjectChoice& project = projects[matches[i]];
        choice.options.push_back(IntentOption{param_value(project), project_display(project)});
    }
    choice.value = param_value(chosen);
    choice.note = std::move(note);
    intent_fact_push(r.lines, r.german, key, project_display(chosen), true, std::move(choice));
    return true;
}

// Step B: the client parameter by name.
bool resolve_client(Resolution& r, const std::vector<std::string>& client_names) {
    const Value* given = schema_member(r.params, "clientName");
    if (!given || !given->is_string()) return true;
    const auto matches = intent_name_matches(given->get_ref<const std::string&>(), client_names);
    if (matches.empty()) return false;
    const std::string& chosen = client_names[matches.front()];
    r.params["clientName"] = chosen;
    if (matches.size() == 1) {
        intent_fact_push(r.lines, r.german, "clientName", chosen, is_listed(r.assumed, "clientName"));
        return true;
    }
    IntentChoice choice;
    for (std::size_t i = 0; i < matches.size() && i < intent_choice_limit; ++i) {
        const std::string& name = client_names[matches[i]];
        choice.options.push_back(IntentOption{name, name});
    }
    choice.value = chosen;
    intent_fact_push(r.lines, r.german, "clientName", chosen, true, std::move(choice));
    return true;
}

// Step D: a start and an end from whatever of them the sentence gave.
bool complete_start_and_end(Resolution& r, const IntentCandidate& candidate, UtcTime now) {
    if (!r.is_date_time_key("start") || !r.is_date_time_key("end")) return true;
    const bool wanted = r.is_required("start") || r.is_required("end") || candidate.duration_minutes ||
                        !r.date_times.empty() || !r.dates.empty();
    if (!wanted) return true;
    const std::int64_t span = candidate.duration_minutes.value_or(default_span_minutes);
    const bool has_duration = candidate.duration_minutes.has_value();
    const auto start = r.date_times.find("start");
    const auto end = r.date_times.find("end");
    const bool has_start = start != r.date_times.end();
    const bool has_end = end != r.date_times.end();
    if (!has_start && !has_end) {
        std::optional<CivilDate> day;
        for (const char* key : {"start", "end"}) {
            if (auto it = r.dates.find(key); it != r.dates.end()) {
                day = it->second;
                r.dates.erase(it);
                break;
            }
        }
        // Now in Berlin, to the minute.
        const std::int32_t offset = berlin_utc_offset(now);
        const std::int64_t into_minute = now.seconds - (now.seconds / 60) * 60;
        const std::int64_t past = into_minute < 0 ? into_minute + 60 : into_minute;
        const OffsetDateTime reference{UtcTime{now.seconds - past, now.nanos}, offset};
        OffsetDateTime from;
        OffsetDateTime to;
        if (!day || *day == local_date(reference)) {
            const auto begun = moved_by_minutes(reference, -span);
            if (!begun) return false;
            from = *begun;
            to = reference;
        } else {
            const auto begun = berlin_day_start(*day);
            if (!begun) return false;
            const auto ended = moved_by_minutes(*begun, span);
            if (!ended) return false;
            from = *begun;
            to = *ended;
        }
        r.date_times["start"] = from;
        r.date_times["end"] = to;
        append_once(r.assumed, "start");
        if (!has_duration) append_once(r.assumed, "end");
    } else if (has_start && !has_end) {
        const auto ended = moved_by_minutes(start->second, span);
        if (!ended) return false;
        r.date_times["end"] = *ended;
        if (!has_duration) append_once(r.assumed, "end");
    } else if (!has_start && has_end) {
        const auto begun = moved_by_minutes(end->second, -span);
        if (!begun) return false;
        r.date_times["start"] = *begun;
        if (!has_duration) append_once(r.assumed, "start");
    }
    return true;
}

bool is_plain_date_time_text(const Value& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    return text.find('.') == std::string::npos && parse_rfc3339(text).has_value();
}

// Step H.
bool parameters_pass(const Resolution& r) {
    if (!r.params.empty()) {
        for (auto it = r.params.begin(); it != r.params.end(); ++it) {
            const Value* schema = schema_member(r.properties, it.key());
            if (!schema || !intent_param_value_ok(*it, *schema)) return false;
            if (is_date_time_property(*schema) && !is_plain_date_time_text(*it)) return false;
        }
    }
    return std::all_of(r.required.begin(), r.required.end(),
                       [&](const std::string& name) { return r.params.contains(name); });
}

}  // namespace

std::optional<OffsetDateTime> berlin_local_to_utc(const CivilDateTime& local) {
    const auto as_utc = to_utc(local);
    if (!as_utc) return std::nullopt;
    const auto summer = add_seconds(*as_utc, -7200);
    if (summer && berlin_utc_offset(*summer) == 7200) return OffsetDateTime{*summer, 7200};
    const auto winter = add_seconds(*as_utc, -3600);
    if (!winter) return std::nullopt;
    // In the skipped hour of March this is summer time, an hour later than typed.
    return OffsetDateTime{*winter, berlin_utc_offset(*winter)};
}

std::vector<std::size_t> intent_name_matches(std::string_view text, const std::vector<std::string>& names) {
    const std::string wanted = to_lower(trim(text));
    if (wanted.empty()) return {};
    std::vector<std::string> folded;
    folded.reserve(names.size());
    for (const auto& name : names) folded.push_back(to_lower(name));
    using Test = bool (*)(std::string_view, std::string_view);
    constexpr std::array<Test, 3> stages{
        [](std::string_view name, std::string_view w) { return name == w; },
        [](std::string_view name, std::string_view w) { return name.starts_with(w); },
        [](std::string_view name, std::string_view w) { return name.find(w) != std::string_view::npos; },
    };
    for (const Test stage : stages) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < folded.size(); ++i) {
            if (stage(folded[i], wanted)) found.push_back(i);
        }
        if (!found.empty()) return found;
    }
    return {};
}

std::vector<std::string_view> intent_time_words(std::string_view text) {
    static constexpr std::array<std::string_view, 6> fillers{"um", "at", "ab", "uhr", "von", "from"};
    std::vector<std::string_view> words;
    for (const std::string_view word : split_white_space(text)) {
        if (std::find(fillers.begin(), fillers.end(), word) == fillers.end()) words.push_back(word);
    }
    return words;
}

std::string offset_date_time_text(const OffsetDateTime& time) {
    const auto civil = offset_civil(time);
    const CivilDateTime c = civil ? *civil : to_civil(time.utc);
    const std::int32_t offset = civil ? time.offset_seconds : 0;
    const std::int32_t magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", c.year, c.month, c.day, c.hour,
                       c.minute, c.second, offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
}

std::optional<ResolvedIntent> suite_intent_parse(const std::vector<ProjectChoice>& projects,
                                                 const std::vector<std::string>& client_names,
                                                 const IntentCandidate& candidate,
                                                 const DeclaredAction& command, SuiteApp own_app,
                                                 std::string_view language, UtcTime now) {
    Resolution r;
    r.german = language == "de";
    r.params = candidate.params.is_object() ? candidate.params : Value::object();
    r.assumed = candidate.assumed;
    if (const Value* properties = schema_member(command.param_schema, "properties");
        properties && properties->is_object()) {
        r.properties = *properties;
    }
    if (const Value* required = schema_member(command.param_schema, "required");
        required && required->is_array()) {
        for (const auto& name : *required) {
            if (name.is_string()) r.required.push_back(name.get<std::string>());
        }
    }
    for (auto it = r.properties.begin(); it != r.properties.end(); ++it) {
        if (is_date_time_property(*it)) r.date_time_keys.push_back(it.key());
    }

    for (const char* key : {"projectId", "projectName"}) {
        if (r.properties.contains(key) && !resolve_project(r, key, projects, client_names))
            return std::nullopt;
    }
    if (r.properties.contains("clientName") && !resolve_client(r, client_names)) return std::nullopt;

    for (const auto& key : r.date_time_keys) {
        const Value* given = schema_member(r.params, key);
        if (!given || !given->is_string()) continue;
        const auto read = read_date_time(given->get_ref<const std::string&>(), now);
        if (!read) return std::nullopt;
        if (read->instant) {
            r.date_times[key] = *read->instant;
        } else {
            r.dates[key] = *read->date;
        }
    }

    if (!complete_start_and_end(r, candidate, now)) return std::nullopt;

    for (const auto& [key, date] : r.dates) {
        const auto at_nine = berlin_day_start(date);
        if (!at_nine) return std::nullopt;
        r.date_times[key] = *at_nine;
        append_once(r.assumed, key);
    }
    r.dates.clear();
    for (const auto& key : r.date_time_keys) {
        if (auto it = r.date_times.find(key); it != r.date_times.end())
            r.params[key] = offset_date_time_text(it->second);
    }

    for (const auto& name : r.required) {
        if (r.params.contains(name)) continue;
        const Value* schema = schema_member(r.properties, name);
        const Value* type = schema ? schema_member(*schema, "type") : nullptr;
        const bool text = type && type->is_string() && type->get_ref<const std::string&>() == "string";
        if (!text || r.is_date_time_key(name)) return std::nullopt;
        r.params[name] = "";
        append_once(r.assumed, name);
    }
    if (!parameters_pass(r)) return std::nullopt;

    intent_facts_complete(r.lines, r.params, r.date_times, r.assumed, candidate, r.german);
    ResolvedIntent out;
    out.app = command.app;
    out.action_id = command.action_id;
    out.title = intent_title(command, r.german);
    out.facts = std::move(r.lines);
    out.params = std::move(r.params);
    out.adjust_in_app = command.app == own_app;
    return out;
}

std::optional<ResolvedIntent> intent_candidate_resolve(const std::vector<DeclaredAction>& commands,
                                                       const std::vector<ProjectChoice>& projects,
                                                       const std::vector<std::string>& client_names,
                                                       std::string_view language, SuiteApp own_app,
                                                       UtcTime now, std::size_t position,
                                                       const IntentCandidate& candidate) {
    const auto command = std::find_if(commands.begin(), commands.end(), [&](const DeclaredAction& c) {
        return c.action_id == candidate.action_id;
    });
    if (command == commands.end()) return std::nullopt;
    auto resolved = suite_intent_parse(projects, client_names, candidate, *command, own_app, language, now);
    if (resolved) resolved->id = fmt::format("{}:{}", candidate.action_id, position);
    return resolved;
}

std::expected<std::vector<ResolvedIntent>, graph::GraphError> intent_candidates_resolve(
    graph::SuiteReader& reader, const std::vector<IntentCandidate>& candidates,
    const std::vector<DeclaredAction>& commands, std::string_view language, SuiteApp own_app, UtcTime now) {
    auto projects = graph::project_choices(reader);
    if (!projects) return std::unexpected(std::move(projects).error());
    auto organizations = reader.organizations_list();
    if (!organizations) return std::unexpected(std::move(organizations).error());
    struct Folded {
        std::string name;
        std::string key;
    };
    std::vector<Folded> folded;
    folded.reserve(organizations->size());
    for (auto& organization : *organizations) {
        std::string key = to_lower(organization.name);
        folded.push_back(Folded{std::move(organization.name), std::move(key)});
    }
    std::stable_sort(folded.begin(), folded.end(),
                     [](const Folded& a, const Folded& b) { return a.key < b.key; });
    std::vector<std::string> client_names;
    client_names.reserve(folded.size());
    for (auto& entry : folded) client_names.push_back(std::move(entry.name));

    std::vector<ResolvedIntent> out;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto resolved = intent_candidate_resolve(commands, *projects, client_names, language, own_app, now, i,
                                                 candidates[i]);
        if (resolved) out.push_back(std::move(*resolved));
    }
    return out;
}

}  // namespace brund::mcp
