// What norv takes from a paired phone: recordings only, each of which
// becomes a meeting that is then decoded and processed. The receiver is
// built with the companion service, before the shared state exists, and
// reaches the state only through CompanionCallbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "brund-remote/item_receiver.h"
#include "brund-support/env.h"
#include "norv-app/shell/run_variant.h"

namespace norv {

class AppState;
class SpeechShutdown;

// The largest item a phone may send, whatever its kind: 400 MiB.
inline constexpr std::uint64_t phone_item_max_bytes = 419'430'400;

// The companion's hooks into the state. The state is held weakly in a slot
// the setup step fills once, after the state is built; until then, and after
// the state has gone, the hooks find nothing. Every call takes the state for
// its own length only, so the companion never keeps it alive. Any thread.
class CompanionCallbacks {
public:
    explicit CompanionCallbacks(brund::Env env) : env_(std::move(env)) {}

    // Fills the slot; false, and nothing changes, when it was filled before.
    bool set_state(const std::shared_ptr<AppState>& state);

    // True from the moment the quit sequence closes the speech engines'
    // gate; never false again.
    bool quit_check() const;
    // What an import takes from the state; none while the slot is empty or
    // the state has gone.
    std::optional<RecordingImportContext> companion_recordings_dir() const;
    // Starts the audio import job of the meeting for each file; the list is
    // dropped when there is no state.
    void queue_phone_audio_import(std::int64_t meeting_id,
                                  std::vector<std::filesystem::path> audio_files) const;
    // norv://companion to all windows.
    void emit_companion_changed() const;

    const brund::Env& env() const { return env_; }

private:
    const brund::Env env_;
    std::mutex set_mutex_;
    // Written once under set_mutex_ before `filled_` is published, read only
    // after it was seen.
    std::weak_ptr<AppState> state_;
    std::shared_ptr<const SpeechShutdown> shutdown_;
    std::atomic<bool> filled_{false};
};

class PhoneRecordingReceiver final : public brund::remote::ItemReceiver {
public:
    explicit PhoneRecordingReceiver(std::shared_ptr<CompanionCallbacks> callbacks)
        : callbacks_(std::move(callbacks)) {}

    bool accepts_kind(brund::remote::ItemKind kind) const override;
    // Blocks for the import. Later with not_ready while the program quits or
    // has no state; a recording already imported is done without a second
    // import; a failed import answers as the import does.
    brund::remote::ReceiveOutcome receive_item(const brund::remote::ItemMeta& item,
                                               const std::filesystem::path& file) override;
    std::optional<brund::remote::LaterCode> readiness() const override;
    std::uint64_t max_item_bytes(brund::remote::ItemKind kind) const override;
    // Always none: norv has no catalog for the phone.
    std::optional<brund::remote::Catalog> catalog(std::optional<std::int64_t> have) const override;

private:
    std::shared_ptr<CompanionCallbacks> callbacks_;
};

}  // namespace norv
