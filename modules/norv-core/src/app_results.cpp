/*
 * Turns the result records of application commands into JSON texts with fixed key names and a
 * fixed member order. Single records go through write_object and lists through write_result_list,
 * which both take a callback that writes the content. Enumerations become text through the to_text
 * overloads, and search hits hand their variant part to FactsWriter. The writers only read their
 * records: totals, states and flags are written as given, so the caller has to settle them first.
 * Absent values are treated in two ways, some by leaving out the key and some by writing null, and
 * a reader of the texts can tell these apart.
 */
#include "norv-core/app_results.h"

#include "norv-core/records_json.h"

namespace norv {

using brund::json::Writer;

namespace {

// The switch has no default, so a compiler can warn when a new enumerator lacks its text.
std::string_view to_text(SuiteOutcome value) {
    switch (value) {
        case SuiteOutcome::Done:
            return "done";
        case SuiteOutcome::Failed:
            return "failed";
        case SuiteOutcome::Queued:
            return "queued";
        case SuiteOutcome::TimerRunning:
            return "timerRunning";
        case SuiteOutcome::NotInstalled:
            return "notInstalled";
        case SuiteOutcome::UnknownAction:
            return "unknownAction";
        case SuiteOutcome::NotOffered:
            return "notOffered";
        case SuiteOutcome::InvalidParams:
            return "invalidParams";
    }
    // Reached only by a value that is none of the enumerators; it then counts as a failure and
    // never as "done".
    return "failed";
}

std::string_view to_text(IntentState value) {
    switch (value) {
        case IntentState::Ready:
            return "ready";
        case IntentState::Cloud:
            return "cloud";
        case IntentState::NeedsModel:
            return "needsModel";
        case IntentState::NeedsConsent:
            return "needsConsent";
    }
    // A value outside the enumerators reads as not ready, so it cannot claim that the feature is
    // usable.
    return "needsModel";
}

std::string_view to_text(UpdateChannel value) {
    switch (value) {
        case UpdateChannel::InApp:
            return "inApp";
        case UpdateChannel::NotConfigured:
            return "notConfigured";
        case UpdateChannel::None:
            return "none";
    }
    // A value outside the enumerators claims no way of updating.
    return "none";
}

std::string_view to_text(PairingState value) {
    switch (value) {
        case PairingState::Waiting:
            return "waiting";
        case PairingState::Expired:
            return "expired";
        case PairingState::Active:
            return "active";
    }
    // A value outside the enumerators reads as a pairing that no longer holds, not as an active
    // one.
    return "expired";
}

// Writes one complete object, so it can be called directly inside an open array, as
// write_intent_candidates does.
void write_fact(Writer& w, const IntentFact& f) {
    w.begin_object();
    w.field("id", f.id);
    w.field("label", f.label);
    w.field("value", f.value);
    w.field("assumed", f.assumed);
    // A fact without a choice has no "choice" key at all, so a reader tests for the key and not
    // for null.
    if (f.choice) {
        w.key("choice").begin_object();
        w.key("options").begin_array();
        for (const auto& option : f.choice->options) {
            w.begin_object();
            w.field("value", option.value);
            w.field("label", option.label);
            w.end_object();
        }
        w.end_array();
        // The selected value, next to the options it belongs with. The inner objects have a
        // "value" of their own, so the nesting tells the two apart.
        w.field("value", f.choice->value);
        // The same rule as for the choice itself: no note, no key.
        if (f.choice->note) w.field("note", *f.choice->note);
        w.end_object();
    }
    w.end_object();
}

// Each variant writes "type" first, then its own members.
struct FactsWriter {
    // Held by reference, so the visitor must not outlive the writer; it is built for a single
    // std::visit. The overloads write bare members and leave opening and closing the object to the
    // caller.
    Writer& w;
    // Each alternative of the facts variant needs an overload that accepts it, or the std::visit
    // in write_suite_search_hits does not compile.
    void operator()(const MeetingHitFacts& f) const {
        w.field("type", "meeting");
        w.field("start", f.start);
        w.field("durationSeconds", f.duration_seconds);
        w.field("attendeeCount", f.attendee_count);
    }
    void operator()(const TaskHitFacts& f) const {
        w.field("type", "task");
        w.field("done", f.done);
        w.field("assignee", f.assignee);
        // This key is written in both cases, unlike "choice" in write_fact: a task without a
        // meeting gives "meeting":null.
        w.key("meeting");
        if (f.meeting) {
            w.begin_object();
            w.field("urn", f.meeting->urn);
            w.field("title", f.meeting->title);
            w.field("start", f.meeting->start);
            w.end_object();
        } else {
            // The key is already out, so a value has to follow; without this the text would not be
            // valid JSON.
            w.null();
        }
    }
    void operator()(const TimeEntryHitFacts& f) const {
        w.field("type", "timeEntry");
        w.field("project", f.project);
        w.field("client", f.client);
        w.field("start", f.start);
        w.field("durationMinutes", f.duration_minutes);
    }
    void operator()(const CallHitFacts& f) const {
        w.field("type", "call");
        w.field("start", f.start);
        w.field("durationSeconds", f.duration_seconds);
        w.field("participantCount", f.participant_count);
    }
    void operator()(const ContactHitFacts& f) const {
        w.field("type", "contact");
        w.field("status", f.status);
        w.field("observedAt", f.observed_at);
        w.field("quavRunning", f.quav_running);
    }
    void operator()(const InvoiceHitFacts& f) const {
        w.field("type", "invoice");
        w.field("number", f.number);
        w.field("customer", f.customer);
        w.field("grossCents", f.gross_cents);
        w.field("currencyCode", f.currency_code);
        w.field("issueDate", f.issue_date);
        w.field("state", f.state);
    }
    void operator()(const ExpenseHitFacts& f) const {
        w.field("type", "expense");
        w.field("vendor", f.vendor);
        w.field("grossCents", f.gross_cents);
        w.field("currencyCode", f.currency_code);
        w.field("date", f.date);
    }
};

// Puts the braces around the members that `write` adds. The callback must close whatever it opens
// itself, since only the outermost object is closed here.
template <class Write>
ResultText write_object(Write&& write) {
    return write_result_text([&](Writer& w) {
        w.begin_object();
        write(w);
        w.end_object();
    });
}

}  // namespace

ResultText write_intent_candidates(std::span<const IntentCandidate> candidates) {
    return write_result_list(candidates, [](Writer& w, const IntentCandidate& c) {
        w.begin_object();
        w.field("id", c.id);
        write_suite_app_member(w, c.app);
        w.field("actionId", c.action_id);
        w.field("title", c.title);
        // Written even when there are no facts, as [], so a reader can go through it without
        // testing for the key.
        w.key("facts").begin_array();
        for (const auto& fact : c.facts) write_fact(w, fact);
        w.end_array();
        w.field("params", c.params);
        w.field("adjustInApp", c.adjust_in_app);
        w.end_object();
    });
}

ResultText write_suite_commands(std::span<const SuiteCommandEntry> entries) {
    return write_result_list(entries, [](Writer& w, const SuiteCommandEntry& e) {
        w.begin_object();
        w.field("id", e.id);
        w.field("actionId", e.action_id);
        write_suite_app_member(w, e.app);
        w.field("title", e.title);
        w.field("client", e.client);
        w.field("paramsJson", e.params_json);
        w.field("asks", e.asks);
        w.field("running", e.running);
        w.field("startsInBackground", e.starts_in_background);
        w.end_object();
    });
}

ResultText write_suite_search_hits(std::span<const SuiteSearchHit> hits) {
    return write_result_list(hits, [](Writer& w, const SuiteSearchHit& h) {
        w.begin_object();
        w.field("kind", h.kind);
        write_suite_app_member(w, h.app);
        w.field("urn", h.urn);
        w.field("title", h.title);
        // FactsWriter adds bare members, so the object is opened and closed around it. Without
        // that, its "type" and the rest would land among the hit's own members. A call hit gives
        // "facts":{"type":"call", and so on.
        w.key("facts").begin_object();
        std::visit(FactsWriter{w}, h.facts);
        w.end_object();
        w.field("deepLink", h.deep_link);
        // A hit without actions has no "actions" key, where the facts of an intent candidate would
        // be an empty array.
        if (!h.actions.empty()) {
            w.key("actions").begin_array();
            for (const auto& a : h.actions) {
                w.begin_object();
                w.field("actionId", a.action_id);
                w.field("title", a.title);
                w.field("titleDe", a.title_de);
                w.field("titleEn", a.title_en);
                w.field("params", a.params);
                w.end_object();
            }
            w.end_array();
        }
        w.end_object();
    });
}

ResultText write_suite_action_outcome(const SuiteActionOutcome& o) {
    return write_object([&](Writer& w) {
        // The outcome is written as a word from to_text, so renumbering the enumerators does not
        // change the text, while changing a word there does.
        w.field("outcome", to_text(o.outcome));
        write_suite_app_member(w, o.app);
        w.field("line", o.line);
    });
}

ResultText write_intent_availability(const IntentAvailability& a) {
    return write_object([&](Writer& w) {
        w.field("state", to_text(a.state));
        w.field("host", a.host);
        w.field("settings", a.settings);
        // The key appears only when there is a reason; the other three members are written in
        // every state.
        if (a.reason) w.field("reason", *a.reason);
    });
}

ResultText write_suite_status(const SuiteStatus& s) {
    return write_object([&](Writer& w) {
        w.field("weskInstalled", s.wesk_installed);
        w.field("sorleInstalled", s.sorle_installed);
        w.field("missingRecaps", s.missing_recaps);
    });
}

ResultText write_local_ai_models(std::span<const LocalAiModelInfo> models) {
    return write_result_list(models, [](Writer& w, const LocalAiModelInfo& m) {
        w.begin_object();
        w.field("embedding", m.embedding);
        w.field("id", m.id);
        w.field("label", m.label);
        w.field("bytes", m.bytes);
        w.field("downloadedBytes", m.downloaded_bytes);
        w.field("installed", m.installed);
        w.end_object();
    });
}

ResultText write_model_storage(const ModelStorage& s) {
    return write_object([&](Writer& w) {
        // The array stays in the record's order and is written as [] when there are no speech
        // models.
        w.key("speech").begin_array();
        for (const auto& m : s.speech) {
            w.begin_object();
            w.field("id", to_text(m.id));
            w.field("title", m.title);
            w.field("bytes", m.bytes);
            w.field("downloaded", m.downloaded);
            w.end_object();
        }
        w.end_array();
        // Taken from the record and not summed from the array above. Whoever fills the record
        // keeps them in step: models of 100 and 50 bytes do not turn into 150 here.
        w.field("speechBytes", s.speech_bytes);
        w.field("builtinBytes", s.builtin_bytes);
        w.field("speechFolder", s.speech_folder);
    });
}

ResultText write_mcp_status(std::span<const McpClientStatus> clients) {
    return write_result_list(clients, [](Writer& w, const McpClientStatus& c) {
        w.begin_object();
        // The client appears twice, as the fixed word from to_text and, in the next member, as the
        // name to display.
        w.field("client", to_text(c.client));
        w.field("displayName", c.display_name);
        w.field("installed", c.installed);
        w.field("available", c.available);
        w.field("configPath", c.config_path);
        w.end_object();
    });
}

ResultText write_updater_status(const UpdaterStatus& s) {
    return write_object([&](Writer& w) {
        w.field("channel", to_text(s.channel));
        w.field("canCheckForUpdates", s.can_check_for_updates);
        w.field("updateAvailable", s.update_available);
        w.field("updateNotes", s.update_notes);
        w.field("notice", s.notice);
    });
}

ResultText write_update_check(const UpdateCheck& c) {
    return write_object([&](Writer& w) {
        w.field("available", c.available);
        w.field("version", c.version);
        w.field("notes", c.notes);
        w.field("message", c.message);
    });
}

ResultText write_companion_status(const CompanionStatus& s) {
    return write_object([&](Writer& w) {
        w.field("enabled", s.enabled);
        w.field("listening", s.listening);
        // Key and value are separate calls, so both branches must write a value: port 8080 gives
        // "port":8080 and no port gives "port":null.
        w.key("port");
        if (s.port) {
            // The cast fixes the type handed to the writer as an unsigned 64-bit integer, so the
            // port is written as a number.
            w.value(static_cast<std::uint64_t>(*s.port));
        } else {
            w.null();
        }
        w.field("error", s.error);
        w.key("pairings").begin_array();
        for (const auto& p : s.pairings) {
            w.begin_object();
            w.field("id", p.id);
            // Written as recorded. Nothing here compares expiresAt with the clock or looks at
            // claimedAt, so a pairing that has run out must already be marked Expired by the
            // caller.
            w.field("state", to_text(p.state));
            w.field("deviceName", p.device_name);
            w.field("createdAt", p.created_at);
            w.field("expiresAt", p.expires_at);
            w.field("claimedAt", p.claimed_at);
            w.field("lastSeenAt", p.last_seen_at);
            w.field("claimCode", p.claim_code);
            w.end_object();
        }
        w.end_array();
        w.field("receivedThisSession", static_cast<std::uint64_t>(s.received_this_session));
    });
}

ResultText write_pairing_offer(const PairingOffer& o) {
    return write_object([&](Writer& w) {
        w.field("id", o.id);
        w.field("qrSvg", o.qr_svg);
        w.field("expiresAt", o.expires_at);
    });
}

ResultText write_audio_inputs(std::span<const AudioInput> inputs) {
    return write_result_list(inputs, [](Writer& w, const AudioInput& i) {
        w.begin_object();
        w.field("id", i.id);
        w.field("name", i.name);
        w.field("isDefault", i.is_default);
        w.end_object();
    });
}

ResultText write_self_test_result(const SelfTestResult& r) {
    return write_object([&](Writer& w) {
        // The flags and the peaks are written independently; no threshold is applied here to
        // derive one from the other.
        w.field("micOk", r.mic_ok);
        w.field("systemOk", r.system_ok);
        w.field("micPeak", r.mic_peak);
        w.field("systemPeak", r.system_peak);
        w.field("message", r.message);
    });
}

ResultText write_retention_preview(const RetentionPreview& p) {
    return write_object([&](Writer& w) {
        w.field("audioMeetings", p.audio_meetings);
        w.field("audioBytes", p.audio_bytes);
        w.field("dictations", p.dictations);
    });
}

ResultText write_audio_deletion_preview(const AudioDeletionPreview& p) {
    return write_object([&](Writer& w) {
        w.field("meetings", p.meetings);
        w.field("bytes", p.bytes);
        w.field("keptWithoutTranscript", p.kept_without_transcript);
    });
}

ResultText write_upcoming_events(std::span<const UpcomingEvent> events) {
    return write_result_list(events, [](Writer& w, const UpcomingEvent& e) {
        w.begin_object();
        w.field("title", e.title);
        // key() hands back the writer, and write_timestamp then supplies the value for that key,
        // so the two belong in one expression, here and for "end".
        write_timestamp(w.key("start"), e.start);
        write_timestamp(w.key("end"), e.end);
        w.field("attendeeCount", e.attendee_count);
        w.field("provider", e.provider);
        w.end_object();
    });
}

// Stands outside the unnamed namespace, unlike the overloads at the top, so other source files can
// link to it.
std::string_view to_text(TaskPanelShortcutStatus value) {
    switch (value) {
        case TaskPanelShortcutStatus::Disabled:
            return "disabled";
        case TaskPanelShortcutStatus::Active:
            return "active";
        case TaskPanelShortcutStatus::Rejected:
            return "rejected";
        case TaskPanelShortcutStatus::Unavailable:
            return "unavailable";
    }
    // A value outside the enumerators reads as a shortcut that is switched off, not as an active
    // one.
    return "disabled";
}

ResultText write_task_panel_shortcut_state(const TaskPanelShortcutState& s) {
    return write_object([&](Writer& w) {
        w.field("status", to_text(s.status));
        w.field("accelerator", s.accelerator);
        w.field("command", s.command);
        w.field("message", s.message);
    });
}

// Writes one of two shapes, told apart by "status": "done" comes with the markdown, the action
// items and the model, while the other outcomes carry only a message, as in
// {"status":"failed","message":"..."}.
ResultText write_template_test_result(const TemplateTestResult& result) {
    return write_object([&](Writer& w) {
        std::visit(
            [&]<class T>(const T& r) {
                // The lambda is compiled once for each alternative, and the branch not taken is
                // discarded, so `markdown` or `message` need exist only on the types that reach
                // them.
                if constexpr (std::is_same_v<T, TemplateTestDone>) {
                    w.field("status", "done");
                    w.field("markdown", r.markdown);
                    // Writes its own key along with the array, so no key() call may come before
                    // it.
                    write_action_items_field(w, r.action_items);
                    w.field("model", r.model);
                } else {
                    // At most one of these three tests holds for a type. A new alternative that
                    // matches none of them would still compile, provided it has a message, but
                    // would be written without a "status", so it needs a line here.
                    if constexpr (std::is_same_v<T, TemplateTestNoTranscript>)
                        w.field("status", "noTranscript");
                    if constexpr (std::is_same_v<T, TemplateTestAiNotReady>) w.field("status", "aiNotReady");
                    if constexpr (std::is_same_v<T, TemplateTestFailed>) w.field("status", "failed");
                    w.field("message", r.message);
                }
            },
            result);
    });
}

// Wraps the single number in an object, so 1024 gives {"bytes":1024}; 0 is written like any other
// count.
ResultText write_storage_usage(std::uint64_t bytes) {
    return write_object([&](Writer& w) { w.field("bytes", bytes); });
}

}  // namespace norv
