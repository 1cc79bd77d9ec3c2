// The meetings the snapshot and start benchmarks show: about as long as a
// real one, with text that needs escaping.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/records.h"

namespace norv::bench {

inline constexpr int meeting_count = 2000;

inline Meeting sample_meeting(int i) {
    Meeting m;
    m.id = i + 1;
    m.uuid = "5f1d2c1e-8a55-4c0e-9d7b-" + std::to_string(100000000000 + i);
    m.title = "Weekly sync " + std::to_string(i) + " — Roadmap \"Q3\"";
    m.app_source = "us.zoom.Zoom";
    m.started_at = brund::UtcTime{1767261600 + i * 3600LL, 0};
    m.ended_at = brund::UtcTime{1767261600 + i * 3600LL + 1800, 250'000'000};
    m.duration_seconds = 1800;
    m.template_id = "general";
    m.language = "de";
    m.summary_model = "claude-haiku-5-5";
    m.created_at = m.started_at;
    m.recording_path = "/home/user/.local/share/norv/recordings/" + *m.uuid;
    m.attendees = {"Ana Lima", "Bjørn Olsen", "Chen Wei"};
    return m;
}

inline std::vector<Meeting> sample_meetings(int count = meeting_count) {
    std::vector<Meeting> meetings;
    meetings.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) meetings.push_back(sample_meeting(i));
    return meetings;
}

}  // namespace norv::bench
