// The desktop's side of one phone connection: the opening over the pairing
// keys, the welcome, the claim of a pairing by its QR key, then the phone's
// requests (offers of items received chunk by chunk into the staging store,
// catalog requests, bye and revoke) until the connection ends.
#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brund-remote/channel.h"
#include "brund-remote/messages.h"
#include "brund-remote/staging.h"
#include "brund-support/env.h"

namespace brund::remote {

using PairingId = std::array<std::uint8_t, 16>;

// One pairing as the session sees it.
struct PairingKeyRecord {
    noise::Key qr_key{};
    PairingId id{};
    std::int64_t expires_at = 0;
    std::optional<noise::Key> pending_key;
    std::optional<noise::Key> active_key;
};

enum class CandidateKind : std::uint8_t { Active, Pending, Qr };

struct CandidateKey {
    noise::Key key{};
    std::size_t record = 0;
    CandidateKind kind = CandidateKind::Qr;
};

// Per record: the active key, the pending key, then always the QR key.
std::vector<CandidateKey> candidate_keys(const std::vector<PairingKeyRecord>& records);

// What the service answers for a verified item.
struct DeliverOutcome {
    enum class Kind : std::uint8_t { Delivered, Later, Rejected };
    Kind kind = Kind::Delivered;
    LaterCode code = LaterCode::NotReady;  // Later only
    std::string reason;                    // Rejected only
};

// Everything a session needs from the companion service; one object serves
// all sessions at once.
class CompanionHost {
public:
    virtual ~CompanionHost() = default;

    virtual RemoteApp own_app() const = 0;
    virtual std::vector<RemoteApp> suite_apps() const = 0;
    virtual std::vector<std::pair<RemoteApp, std::uint16_t>> suite_ports() const = 0;
    virtual std::expected<void, std::string> revoke_pairing(const PairingId& pairing) = 0;
    virtual std::string desktop_name() const = 0;
    virtual std::int64_t desktop_time() const = 0;
    virtual std::vector<PairingKeyRecord> pairing_keys() const = 0;
    virtual bool keys_available() const = 0;
    virtual bool claim_begin(const PairingId& pairing) = 0;
    virtual void claim_end(const PairingId& pairing) = 0;
    virtual std::expected<void, std::string> claim_store_key(const PairingId& pairing, const noise::Key& key,
                                                             const std::string& device_name,
                                                             const std::string& check_code) = 0;
    virtual std::expected<void, std::string> claim_confirm_key(const PairingId& pairing,
                                                               const noise::Key& key) = 0;
    virtual bool item_already_received(const std::string& item) const = 0;
    virtual bool item_begin(const std::string& item) = 0;
    virtual void item_end(const std::string& item) = 0;
    virtual bool item_kind_accepted(ItemKind kind) const = 0;
    virtual std::uint64_t item_max_len(ItemKind kind) const = 0;
    virtual std::optional<LaterCode> item_later_code() const = 0;
    virtual StagingStore& companion_staging_store() = 0;
    virtual DeliverOutcome item_deliver(const PairingId& pairing, const ItemMeta& item,
                                        const std::filesystem::path& file) = 0;
    virtual std::optional<std::pair<std::int64_t, std::string>> catalog_for(
        const PairingId& pairing, std::optional<std::int64_t> have) = 0;
};

struct SessionReport {
    std::vector<std::string> delivered;
    std::vector<std::pair<std::string, std::string>> rejected;
    std::vector<std::pair<std::string, LaterCode>> later;
    std::optional<std::string> check_code;
    std::optional<PairingId> pairing;
    bool key_confirmed = false;
    bool catalog_sent = false;
};

using SessionResult = std::expected<SessionReport, SessionError>;

// Runs one connection's conversation to its end; the stream is closed when
// it returns, whatever the outcome. `env` takes the session's warnings.
Task<SessionResult> companion_session(Env env, asio::ip::tcp::socket stream,
                                      std::shared_ptr<CompanionHost> host);

// Called once per admitted connection with its session's result, after the
// connection was closed.
using SessionEnd = std::function<void(SessionResult)>;

// One admitted connection: the session on it with TCP_NODELAY on, its error
// logged, the result passed to `on_session_end`; then the listener's
// admission permit and the per-address slot are let go, in that order.
Task<void> connection_task(Env env, asio::ip::tcp::socket stream, std::shared_ptr<CompanionHost> host,
                           std::shared_ptr<const SessionEnd> on_session_end, std::shared_ptr<void> permit,
                           std::shared_ptr<void> slot);

// The new key as a phone is given it: URL-safe Base64 without padding.
std::string key_to_base64url(const noise::Key& key);

}  // namespace brund::remote
