// norv's phone companion: the CompanionService the commands drive, over
// brund-remote's state and service. Made before the state exists; the setup
// step links it to the state once (folders, secret store, runtime), and the
// start of the background services launches it. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brund-remote/companion_service.h"
#include "brund-support/env.h"
#include "norv-app/shell/companion_service.h"
#include "norv-app/shell/phone_receiver.h"

namespace norv {

class AppState;

// Not in probe or CI runs, nor while NORV_DEMO is exactly "1".
bool companion_available(const brund::Env& env, RunVariant variant);

struct RemoteCompanionOptions {
    // Empty: avahi-daemon announces the listener.
    brund::remote::MdnsResponderStart responder;
    bool advertise = true;
};

class RemoteCompanion final : public CompanionService {
public:
    explicit RemoteCompanion(brund::Env env, RemoteCompanionOptions options = {});

    // Once, from the setup step; later calls do nothing. An unavailable
    // companion withdraws the program's public key from the suite folder.
    void link(const std::shared_ptr<AppState>& state);

    std::optional<std::filesystem::path> companion_folder() const override;
    bool honours_switch() const override { return true; }
    std::expected<void, std::string> load_state() override;
    brund::Task<CompanionStatus> status_read() override;
    std::int64_t now() const override;
    std::string display_name() const override;
    brund::remote::RemoteApp own_app() const override { return brund::remote::RemoteApp::Norv; }
    brund::Task<std::expected<void, std::string>> store_pending(const brund::remote::PendingPairing& offer,
                                                                std::string hex_id) override;
    brund::Task<void> discard_pending(std::string hex_id) override;
    brund::Task<std::expected<void, std::string>> revoke(std::string id) override;
    brund::Task<void> start() override;
    brund::Task<void> stop_if_idle() override;
    brund::Task<std::vector<brund::remote::SocketAddressV4>> offered_addresses() override;
    void notify_changed() override;
    void launch() override;
    brund::Task<void> shutdown() override;

    // The loaded service, or none (not loaded, failed, unavailable).
    std::shared_ptr<brund::remote::CompanionService> service() const;

private:
    const brund::Env env_;
    const RemoteCompanionOptions options_;
    const std::shared_ptr<CompanionCallbacks> callbacks_;
    const std::shared_ptr<PhoneRecordingReceiver> receiver_;

    mutable std::mutex mutex_;
    bool linked_ = false;                                       // GUARDED_BY(mutex_)
    bool available_ = false;                                    // GUARDED_BY(mutex_)
    std::optional<std::filesystem::path> remote_folder_;        // GUARDED_BY(mutex_)
    std::filesystem::path companion_dir_;                       // GUARDED_BY(mutex_)
    std::shared_ptr<SecretStore> secrets_;                      // GUARDED_BY(mutex_)
    std::optional<asio::any_io_executor> executor_;             // GUARDED_BY(mutex_)
    bool load_tried_ = false;                                   // GUARDED_BY(mutex_)
    std::shared_ptr<brund::remote::CompanionService> service_;  // GUARDED_BY(mutex_)
    std::string desktop_name_;                                  // GUARDED_BY(mutex_)
};

}  // namespace norv
