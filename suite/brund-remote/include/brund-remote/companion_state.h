// The companion's state in one program: the pairing records shared by the
// suite's programs (the suite pairings file under its lock file) and this
// program's own companion file, the pairing keys in the credential store
// with their cache, and everything a phone session asks of the desktop.
// One CompanionState per process, shared by every session and service task.
//
// Lock order: operation mutex, then the state file mutex or the cache mutex
// (never both), then the secrets mutex, then the load-failure mutex. The
// credential store is never called with the secrets mutex held, and the
// suite file's lock file is never held together with the cache mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-remote/item_receiver.h"
#include "brund-remote/sealing.h"
#include "brund-remote/session.h"
#include "brund-remote/staging.h"
#include "brund-support/env.h"

namespace brund::remote {

// ---- the pairing records --------------------------------------------------

struct SuitePairing {
    std::string id;  // 32 lower-case hexadecimal digits
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    RemoteApp origin_app = RemoteApp::Norv;
    std::optional<std::string> device_name;
    std::optional<std::int64_t> claimed_at;
    std::optional<std::string> claim_code;
    std::map<RemoteApp, std::int64_t> last_seen_at;
    std::vector<RemoteApp> holders;
    friend bool operator==(const SuitePairing&, const SuitePairing&) = default;
};

struct SuiteRevoked {
    std::string id;
    std::int64_t at = 0;
    friend bool operator==(const SuiteRevoked&, const SuiteRevoked&) = default;
};

struct SuiteFile {
    std::vector<SuitePairing> pairings;
    std::vector<SuiteRevoked> revoked;
    friend bool operator==(const SuiteFile&, const SuiteFile&) = default;
};

struct CompanionStateFile {
    std::vector<std::string> pairings;  // ids of the older per-program store
    std::map<std::string, std::int64_t> received;
    std::optional<std::uint16_t> port;
    friend bool operator==(const CompanionStateFile&, const CompanionStateFile&) = default;
};

// The parser's message on a refused text (without the file name).
std::expected<SuiteFile, std::string> suite_file_parse(std::string_view text);
std::string suite_file_to_json(const SuiteFile& file);
std::expected<CompanionStateFile, std::string> state_file_parse(std::string_view text);
std::string state_file_to_json(const CompanionStateFile& file);

// The suite file of a remote folder: empty when missing, the system's text
// when unreadable, "pairings.json: {}" when refused.
std::expected<SuiteFile, std::string> suite_file_read(const std::filesystem::path& remote_folder);

// Replaces `path` through ".{name}.{pid}.tmp" beside it (mode 0600), synced,
// renamed, the folder synced; the temporary is removed on a failure.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// "{folder}/apps/{app}.port" with the port in decimal digits.
std::filesystem::path port_file_path(const std::filesystem::path& remote_folder, RemoteApp app);
std::expected<void, std::string> port_file_write(const std::filesystem::path& remote_folder, RemoteApp app,
                                                 std::uint16_t port);
// A port from 1024 to 65535 ("+5000" and white space around it are read).
std::optional<std::uint16_t> port_file_read(const std::filesystem::path& remote_folder, RemoteApp app);

// "Dieser Rechner" for no name or nothing left; ".local" suffixes dropped,
// cleaned, at most 48 characters.
std::string desktop_display_name(std::optional<std::string> host_name);

// "{folder}/apps/{app}.pub": the program's public key, 43 characters of
// URL-safe Base64; read with white space around it, none when it does not
// decode to 32 bytes.
std::filesystem::path public_key_path(const std::filesystem::path& remote_folder, RemoteApp app);
std::optional<noise::Key> public_key_read(const std::filesystem::path& remote_folder, RemoteApp app);
// "{folder}/sealed/{id}.{app}"; none for an id that is not 1 to 64
// hexadecimal digits.
std::optional<std::filesystem::path> sealed_key_path(const std::filesystem::path& remote_folder,
                                                     std::string_view id, RemoteApp app);

std::expected<void, std::string> public_key_write(const std::filesystem::path& remote_folder, RemoteApp app,
                                                  const noise::Key& key);

// The sealed copies of a pairing key waiting for other programs. A file is
// written by a holder and deleted by its recipient's next round.
bool sealed_key_exists(const std::filesystem::path& remote_folder, std::string_view id, RemoteApp app);
// The bytes, once: the file is deleted, and none when it cannot be.
std::optional<std::vector<std::uint8_t>> sealed_key_take(const std::filesystem::path& remote_folder,
                                                         std::string_view id, RemoteApp app);
inline constexpr std::string_view invalid_pairing_id_text = "invalid pairing id";
std::expected<void, std::string> sealed_key_write(const std::filesystem::path& remote_folder,
                                                  std::string_view id, RemoteApp app,
                                                  std::span<const std::uint8_t> bytes);
// Every app's sealed copy of the pairing; errors are ignored.
void sealed_keys_remove(const std::filesystem::path& remote_folder, std::string_view id);

// The remote folder with its "apps" and "sealed" folders, each mode 0700.
std::expected<std::filesystem::path, std::string> share_folders_prepare(
    const std::filesystem::path& remote_folder);

// URL-safe Base64 without padding, canonical trailing bits only.
std::optional<noise::Key> key_from_base64url(std::string_view text);

// ---- the pairing keys ------------------------------------------------------

enum class SecretKind : std::uint8_t { Qr, Pending, Key };

// "brund-remote-{id}-{qr|pending|key}".
std::string pairing_secret_entry(std::string_view id, SecretKind kind);

struct PairingSecrets {
    std::optional<noise::Key> qr;
    std::optional<noise::Key> pending;
    std::optional<noise::Key> key;
};

// The program's credential store, by full entry name. `read` gives none for
// a missing entry; `remove` succeeds for one.
struct CredentialStore {
    std::function<std::expected<std::optional<std::string>, std::string>(std::string_view entry)> read;
    std::function<std::expected<void, std::string>(std::string_view entry, std::string_view text)> write;
    std::function<std::expected<void, std::string>(std::string_view entry)> remove;
};

// ---- the state ----------------------------------------------------------------

struct CompanionLoadOptions {
    std::filesystem::path companion_folder;  // this program's own
    std::filesystem::path remote_folder;     // the suite's shared one
    RemoteApp own_app = RemoteApp::Norv;
    std::string desktop_name;
    std::function<std::int64_t()> clock;  // Unix seconds
    CredentialStore store;
    // What the program takes from phones and does with a finished item.
    std::shared_ptr<ItemReceiver> receiver;
    // Called whenever the pairings or the service's state changed; any thread.
    std::function<void()> changed;
};

inline constexpr std::string_view pairing_gone_text = "pairing gone";
inline constexpr std::string_view not_claimable_text = "pairing no longer claimable";
inline constexpr std::string_view revoked_missing_text = "Diese Kopplung gibt es nicht mehr.";

class CompanionState final : public CompanionHost, public std::enable_shared_from_this<CompanionState> {
public:
    // Creates the folders, opens the staging store, reads both files.
    static std::expected<std::shared_ptr<CompanionState>, std::string> load(Env env,
                                                                            CompanionLoadOptions options);

    const std::filesystem::path& companion_folder() const { return options_.companion_folder; }
    const std::filesystem::path& remote_folder() const { return options_.remote_folder; }
    std::int64_t now() const { return options_.clock(); }
    void changed() const;
    const Env& env() const { return env_; }

    // The remembered listener port, and storing a new one in the state file.
    std::optional<std::uint16_t> remembered_port() const;
    std::expected<void, std::string> remember_port(std::uint16_t port);

    // The suite file as this process last read or wrote it.
    SuiteFile cached_suite_file() const;
    // Whether the file changed since it was cached (or that is unknown).
    bool suite_pairings_changed() const;
    // One sharing round with the suite's other programs, under the
    // operation mutex: the file into the cache, keys of revoked pairings
    // forgotten, old revocations pruned, keys sealed for this program taken
    // in and keys this program holds sealed for the others. True when the
    // file differed from the cache, credentials were forgotten, a key was
    // received or this program newly became a holder.
    bool shared_pairings_sync();
    // Forgets the pinned public keys of every suite program; the next round
    // pins what is published then. Called when a new pairing starts, under
    // the operation mutex.
    void pins_clear();
    // Adds this program to the pairing's holders under the file's lock;
    // true when it was added.
    bool holder_register(const std::string& id);
    // The file as it is now, else the cache (with a warning).
    SuiteFile shared_pairings_current() const;

    std::uint32_t received_this_session() const;

    // The keys. All block; none holds a lock around the store.
    void pairing_secrets_load();
    bool pairing_secrets_ready();
    PairingSecrets pairing_secrets_get(const std::string& id);
    std::expected<void, std::string> pairing_secret_put(const std::string& id, SecretKind kind,
                                                        std::optional<noise::Key> key);
    void pairing_secrets_forget(const std::string& id);
    void legacy_pairings_forget();

    // The program's own sealing key pair: loaded from the credential store
    // once per process (made and stored when there is none, or none usable),
    // its public key published in the suite folder. None when the store
    // cannot be read or a new key cannot be stored.
    std::optional<AppKeyPair> app_keypair_load();
    void app_public_key_publish();

    // The pairing operations. All block.
    std::expected<void, std::string> pairing_store_pending(const PendingPairing& offer, std::int64_t now);
    std::expected<void, std::string> pending_claim_accept(const PairingId& pairing, const noise::Key& key,
                                                          const std::string& device_name,
                                                          const std::string& check_code);
    std::expected<void, std::string> pairing_key_confirm(const PairingId& pairing, const noise::Key& key);
    std::expected<void, std::string> pairing_revoke(const std::string& id);
    void session_finished(const SessionResult& result);
    void companion_housekeeping();
    // A pairing that still needs the listener: a confirmed or pending key,
    // or a QR key whose offer has not run out.
    bool listener_wanted();

    // CompanionHost, for the sessions.
    RemoteApp own_app() const override { return options_.own_app; }
    std::vector<RemoteApp> suite_apps() const override;
    std::vector<std::pair<RemoteApp, std::uint16_t>> suite_ports() const override;
    std::expected<void, std::string> revoke_pairing(const PairingId& pairing) override;
    std::string desktop_name() const override { return options_.desktop_name; }
    std::int64_t desktop_time() const override { return now(); }
    std::vector<PairingKeyRecord> pairing_keys() const override;
    bool keys_available() const override;
    bool claim_begin(const PairingId& pairing) override;
    void claim_end(const PairingId& pairing) override;
    std::expected<void, std::string> claim_store_key(const PairingId& pairing, const noise::Key& key,
                                                     const std::string& device_name,
                                                     const std::string& check_code) override;
    std::expected<void, std::string> claim_confirm_key(const PairingId& pairing,
                                                       const noise::Key& key) override;
    bool item_already_received(const std::string& item) const override;
    bool item_begin(const std::string& item) override;
    void item_end(const std::string& item) override;
    bool item_kind_accepted(ItemKind kind) const override;
    std::uint64_t item_max_len(ItemKind kind) const override;
    std::optional<LaterCode> item_later_code() const override;
    StagingStore& companion_staging_store() override { return *staging_; }
    DeliverOutcome item_deliver(const PairingId& pairing, const ItemMeta& item,
                                const std::filesystem::path& file) override;
    std::optional<std::pair<std::int64_t, std::string>> catalog_for(
        const PairingId& pairing, std::optional<std::int64_t> have) override;

    // Serializes this process's pairing operations.
    std::mutex& operation_mutex() const { return operation_mutex_; }

private:
    CompanionState(Env env, CompanionLoadOptions options)
        : env_(std::move(env)), options_(std::move(options)) {}

    void warn(std::string text) const;
    // Read, change and write the suite file under its lock file; the cache
    // then holds what was written.
    std::expected<void, std::string> locked_update(const std::function<void(SuiteFile&)>& change);
    std::expected<void, std::string> state_file_write_locked();
    std::optional<noise::Key> secret_read(const std::string& id, SecretKind kind, bool& all_readable) const;
    std::map<std::string, PairingSecrets> fresh_secrets(bool& all_readable) const;
    void install_secrets(std::map<std::string, PairingSecrets> fresh, bool all_readable);
    template <class Change>
    void change_secrets(const std::string& id, Change&& change);
    std::optional<AppKeyPair> app_keypair_create();
    // Trust on first use of another program's published key.
    bool pin_trusted(RemoteApp app, const noise::Key& key);
    void secrets_complete(const SuiteFile& file);
    bool revocations_honour(const SuiteFile& file);
    void revocations_prune(const SuiteFile& file);
    bool sealed_keys_receive(const AppKeyPair& pair);
    void sealed_keys_send();

    const Env env_;
    const CompanionLoadOptions options_;
    std::unique_ptr<StagingStore> staging_;

    mutable std::mutex operation_mutex_;

    mutable std::mutex state_file_mutex_;
    CompanionStateFile state_file_;  // GUARDED_BY(state_file_mutex_)

    mutable std::mutex cache_mutex_;
    SuiteFile cache_file_;                                           // GUARDED_BY(cache_mutex_)
    std::optional<std::filesystem::file_time_type> cache_modified_;  // GUARDED_BY(cache_mutex_)

    mutable std::mutex secrets_mutex_;
    std::optional<std::map<std::string, PairingSecrets>> secrets_;  // GUARDED_BY(secrets_mutex_)
    mutable std::mutex load_failed_mutex_;
    std::optional<std::chrono::steady_clock::time_point> load_failed_at_;  // GUARDED_BY(load_failed_mutex_)

    std::mutex keypair_mutex_;
    std::optional<AppKeyPair> keypair_;  // GUARDED_BY(keypair_mutex_)
    std::mutex pins_mutex_;
    std::map<RemoteApp, noise::Key> pins_;  // GUARDED_BY(pins_mutex_)

    mutable std::mutex claims_mutex_;
    std::set<PairingId> claims_;  // GUARDED_BY(claims_mutex_)
    mutable std::mutex items_mutex_;
    std::set<std::string> items_;  // GUARDED_BY(items_mutex_)
    mutable std::mutex received_mutex_;
    std::uint32_t received_this_session_ = 0;  // GUARDED_BY(received_mutex_)
};

// The 16 bytes of 32 hexadecimal digits of either case; none otherwise.
std::optional<PairingId> pairing_id_decode(std::string_view text);

}  // namespace brund::remote
