// The settings page's control of the phone companion: its status, a new
// pairing with the QR code the phone scans, and the removal of a pairing.
#include <fmt/format.h>

#include <utility>

#include "brund-remote/pairing_offer.h"
#include "command_call.h"
#include "norv-app/shell/companion_service.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-core/app_results.h"

namespace norv {

// True when the service follows the switch and its folder says that the companion is off. A
// service that does not honour the switch, or has no folder, counts as not switched off, so the
// commands go on.
bool companion_switched_off(const CompanionService& service) {
    if (!service.honours_switch()) return false;
    const auto folder = service.companion_folder();
    return folder && !brund::remote::remote_enabled(*folder);
}

namespace companion_commands_detail {

namespace remote = brund::remote;

constexpr std::string_view companion_missing = "Brund Remote is not part of this version.";

// Null when the handle has no services or the host has no companion; each command here tests for
// that first.
std::shared_ptr<CompanionService> companion_of(const CommandCall& call) {
    return call.app.services ? call.app.services->host.companion : nullptr;
}

// The switched-off case arrives as a fixed text, which is turned into the localized sentence; any
// other failure passes through unchanged.
std::string switched_off_or(std::string_view failure) {
    if (failure == remote::remote_switched_off_text) {
        return localize("Brund Remote is switched off on this computer.");
    }
    return std::string(failure);
}

}  // namespace companion_commands_detail

namespace commands {

namespace pc = companion_commands_detail;

brund::Task<CommandAnswer> companion_status(CommandCall call) {
    auto companion = pc::companion_of(call);
    if (!companion) {
        CompanionStatus status;
        status.error = std::string(pc::companion_missing);
        co_return write_companion_status(status);
    }
    if (auto loaded = companion->load_state(); !loaded) {
        CompanionStatus status;
        const auto folder = companion->companion_folder();
        // The state could not be loaded, so the switch is read straight from the folder. Without a
        // folder the page sees the companion as not enabled.
        status.enabled = folder && brund::remote::remote_enabled(*folder);
        status.error = std::move(loaded.error());
        co_return write_companion_status(status);
    }
    co_return write_companion_status(co_await companion->status_read());
}

brund::Task<CommandAnswer> companion_start_pairing(CommandCall call) {
    namespace remote = brund::remote;
    auto companion = pc::companion_of(call);
    if (!companion) co_return std::unexpected(std::string(pc::companion_missing));
    if (auto loaded = companion->load_state(); !loaded) co_return std::unexpected(std::move(loaded.error()));

    // The switched-off case gets its own sentence and no log line. Every other failure is logged
    // with its text, while the page gets one general sentence about the QR code.
    auto failed = [&](std::string_view failure) -> CommandAnswer {
        if (failure == remote::remote_switched_off_text) {
            return std::unexpected(localize("Brund Remote is switched off on this computer."));
        }
        call.state->log_error(fmt::format("brund remote: pairing failed: {}", failure));
        return std::unexpected(
            localize("The QR code could not be created. Is the system's credential store unlocked?"));
    };
    // Tested before an offer is made, so nothing is stored while the companion is off.
    if (companion_switched_off(*companion)) co_return failed(remote::remote_switched_off_text);

    const remote::PendingPairing offer =
        remote::pending_pairing_new(companion->display_name(), companion->own_app(), companion->now());
    const std::string hex_id = remote::hex_encode(offer.id);
    auto stored = co_await companion->store_pending(offer, hex_id);
    if (!stored) co_return failed(stored.error());
    // Its outcome is logged by the service; the offer stands without a listener.
    co_await companion->start();
    // The switch may have been turned off during the awaits above. The offer is already stored by
    // then, so it is discarded by its id before the refusal is answered.
    if (companion_switched_off(*companion)) {
        co_await companion->discard_pending(hex_id);
        co_return failed(remote::remote_switched_off_text);
    }
    const auto addresses = co_await companion->offered_addresses();
    auto svg = remote::pairing_qr_svg(remote::pairing_qr_url(offer, addresses));
    if (!svg) co_return failed(svg.error());
    co_return write_pairing_offer({hex_id, std::move(*svg), offer.expires_at});
}

brund::Task<CommandAnswer> companion_revoke(CommandCall call) {
    auto companion = pc::companion_of(call);
    if (!companion) co_return std::unexpected(std::string(pc::companion_missing));
    if (auto loaded = companion->load_state(); !loaded) co_return std::unexpected(std::move(loaded.error()));
    if (companion_switched_off(*companion)) {
        co_return std::unexpected(pc::switched_off_or(brund::remote::remote_switched_off_text));
    }
    auto removed = co_await companion->revoke(call.arg<std::string>("id"));
    if (!removed) co_return std::unexpected(pc::switched_off_or(removed.error()));
    // The stop is tried after the removal, when the removed pairing no longer counts, and the
    // status is read last so that the answer reflects both steps.
    co_await companion->stop_if_idle();
    companion->notify_changed();
    co_return write_companion_status(co_await companion->status_read());
}

}  // namespace commands

}  // namespace norv
