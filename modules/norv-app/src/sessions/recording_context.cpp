/*
 * Adds files and text to the running meeting recording and shows a short notice for each addition.
 * Both kinds go through attach, which finds the recording's folder, works out the offset from its
 * start and stores the entry. note_captured_context then raises the count, sets the title and
 * starts a timed task that clears the title, unless a newer notice has come since.
 */
#include "norv-app/sessions/recording_context.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "norv-app/sessions/recording.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-core/context_staging.h"

namespace norv {

namespace {

using AddResult = std::expected<context::Entry, ContextError>;

// Returns an error text for the user, or nothing on success. The adder gets the folder and the
// offset and runs without the slot lock held.
template <typename Add>
std::optional<std::string> attach(const std::shared_ptr<AppState>& state, const Add& add) {
    const std::optional<ActiveRecordingFolder> recording = active_recording_folder(*state);
    if (!recording) return localize("Start a meeting recording before adding context.");
    const std::int64_t offset = recording_offset_ms(recording->started_at, state->env.now());
    AddResult added = add(recording->folder, offset);
    if (!added) return localize("Could not add meeting context: %@", {added.error().message()});
    // An entry with no text, or with an empty one, gets the general title, so the notice is never
    // blank on this path.
    std::string title = added->text && !added->text->empty() ? *added->text : localize("Context added");
    note_captured_context(state, std::move(title));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> attach_context_files_to_recording(const std::shared_ptr<AppState>& state,
                                                             std::span<const std::filesystem::path> files) {
    for (const std::filesystem::path& file : files) {
        // Each file is attached by itself, with its own offset and notice. The first failure ends
        // the loop, and files added before it stay in the recording.
        auto error = attach(state, [&](const std::filesystem::path& folder, std::int64_t offset) {
            return add_context_files(folder, file, offset, "user");
        });
        if (error) return error;
    }
    return std::nullopt;
}

std::optional<std::string> attach_context_text_to_recording(const std::shared_ptr<AppState>& state,
                                                            std::string_view text) {
    return attach(state, [&](const std::filesystem::path& folder, std::int64_t offset) {
        return add_context_text(folder, text, offset, "user");
    });
}

void note_captured_context(const std::shared_ptr<AppState>& state, std::string title) {
    std::uint64_t count = 0;
    std::uint64_t notice = 0;
    {
        // The notice number moves with the title, so an auto-clear that
        // checks it under this lock never clears a newer title.
        auto status = state->lock_status();
        count = ++status->recording.captured_context_count;
        status->recording.last_captured_context_title = std::move(title);
        notice = state->context_notice_counter.fetch_add(1) + 1;
    }
    emit_snapshot(*state);
    state->log_info("Captured meeting context #" + std::to_string(count));
    // Timed by the Env's steady clock from now, so that a test says how much
    // time passed.
    const auto until = state->env.steady_now() + context_notice_duration;
    asio::co_spawn(state->executor, context_notice_autoclear(state, notice, until), asio::detached);
}

brund::Task<void> context_notice_autoclear(std::shared_ptr<AppState> state, std::uint64_t notice,
                                           std::chrono::steady_clock::time_point until) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The timer runs on real time but the deadline is on the Env's clock, so the time left is
    // worked out again after each wake. If 3 s were planned and that clock moved only 1 s, it
    // waits for another 2 s.
    for (auto now = state->env.steady_now(); now < until; now = state->env.steady_now()) {
        timer.expires_after(until - now);
        co_await timer.async_wait(asio::use_awaitable);
    }
    {
        auto status = state->lock_status();
        // If notice 7 is followed by notice 8, the task for 7 finds 8 here and leaves the title to
        // the task for 8.
        if (state->context_notice_counter.load() != notice) co_return;
        status->recording.last_captured_context_title.reset();
    }
    emit_snapshot(*state);
}

}  // namespace norv
