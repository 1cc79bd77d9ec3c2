// The secret store of a run: in memory (NORV_SECRET_STORE=memory), or the
// system credential store with the file "secrets.json" in the configuration
// folder as its fallback.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "brund-support/io_error.h"
#include "brund-support/thread_annotations.h"
#include "norv-app/lifecycle/secret_service.h"
#include "norv-app/state/services.h"

namespace norv {

// "anthropic-api-key", "elevenlabs-api-key", "openai-api-key",
// "openai-compatible-api-key".
std::string_view secret_entry_name(SecretKind kind);

// The name of the fallback file in the configuration folder.
inline constexpr std::string_view secret_fallback_file_name = "secrets.json";

using SecretMap = std::map<std::string, std::string, std::less<>>;

// The fallback file's members; empty when the file is missing, cannot be
// read, or is not one JSON object of strings.
SecretMap read_secret_fallback_file(const std::filesystem::path& path);

// Writes the members as one compact JSON object, owner-only (0600), through
// a flushed atomic replacement, creating the file's folder (and missing
// parents, 0700) first. An empty map removes the file instead; a failed
// removal is ignored.
std::expected<void, brund::IoError> write_secret_fallback_file(const std::filesystem::path& path,
                                                               const SecretMap& secrets);

// The store of a run: memory mode when the Env's NORV_SECRET_STORE is exactly
// "memory", else system mode over the Secret Service with the fallback file
// in `config_dir`. Touches no file and asks nothing yet.
std::shared_ptr<SecretStore> secret_store_mode(const brund::Env& env,
                                               const std::filesystem::path& config_dir);

// System mode. Typed reads are cached for the life of the store, "absent"
// too; named secrets are not. The credential store is asked without any lock
// of the store held; each change of the fallback file is read, changed and
// written back under one lock.
// The two mutexes are leaves: neither is held while the other is taken, nor
// across a call to the credential store.
class SystemSecretStore final : public SecretStore {
public:
    SystemSecretStore(brund::Env env, std::filesystem::path config_dir,
                      std::shared_ptr<CredentialStore> credentials);

    std::optional<std::string> read(SecretKind kind) const override;
    std::expected<void, std::string> write(SecretKind kind, std::string_view text) override;
    std::optional<std::string> read_named(std::string_view entry) const override;
    std::expected<void, std::string> write_named(std::string_view entry, std::string_view text) override;
    std::expected<void, std::string> delete_named(std::string_view entry) override;

    const std::filesystem::path& fallback_path() const { return fallback_path_; }

private:
    struct Cached {
        std::optional<std::string> secret;  // none: known to be absent
    };
    std::optional<Cached> cached(SecretKind kind) const;
    void cache(SecretKind kind, std::optional<std::string> secret) const;
    void forget(SecretKind kind) const;

    // Reads the fallback file, changes it with `change` and writes it back,
    // all under file_mutex_. A file that is there but cannot be read or
    // parsed is moved aside first, so no change ever writes over secrets it
    // could not see.
    template <class Change>
    std::expected<void, brund::IoError> change_fallback_file(Change&& change);

    const brund::Env env_;
    const std::filesystem::path fallback_path_;
    const std::shared_ptr<CredentialStore> credentials_;
    mutable brund::Mutex cache_mutex_;
    mutable std::map<SecretKind, Cached> cache_ BRUND_GUARDED_BY(cache_mutex_);
    brund::Mutex file_mutex_;
};

}  // namespace norv
