/*
 * Keeps secrets either in memory for one run, or in the OS credential store with a JSON file in
 * the config folder as fallback. In system mode a read asks the credential store first and the
 * file second; a write tries the credential store, then either removes the file's old copy or, if
 * the store failed, puts the secret in the file. Secrets addressed by SecretKind are trimmed and
 * cached, while named entries are kept as given and looked up each time. cache_mutex_ guards the
 * cache, and file_mutex_ spans each read-change-write of the file. The functions at the end reach
 * the store through AppState.
 */
#include "norv-app/lifecycle/secret_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/time.h"
#include "norv-app/state/app_state.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// Far more than any set of keys; a bigger file is not ours to read whole.
constexpr std::size_t fallback_file_limit = 1 << 20;

void warn(const brund::Env& env, std::string message) {
    env.log(brund::LogEvent{brund::LogLevel::Warn, std::move(message), {}, {}});
}

// Tells "no file" apart from "a file whose content was not seen". Both give an empty map, but only
// the second must be kept from being overwritten.
struct FallbackRead {
    SecretMap secrets;
    // The file is there but could not be read or is not an object of strings.
    bool unreadable = false;
};

// All or nothing: one member that is not a string fails the whole text, so a caller never takes a
// partial map for the full one.
std::expected<SecretMap, std::string> parse_secret_map(std::string_view text) {
    SecretMap secrets;
    brund::json::PullReader reader(text);
    // Parse errors quote the text near the fault, which may be a secret: only
    // the fact that it failed is kept.
    if (!reader.begin_object()) return std::unexpected("not a JSON object");
    std::string name;
    while (true) {
        // Two layers: an error means broken JSON, while a false value means the object has ended
        // normally.
        auto more = reader.next_member(name);
        if (!more) return std::unexpected("not valid JSON");
        if (!*more) break;
        auto value = reader.read_string();
        if (!value) return std::unexpected("a member is not a string");
        secrets.insert_or_assign(name, std::string(*value));
    }
    // This can still fail after the last member, and then the secrets gathered so far are dropped
    // as well.
    if (!reader.finish()) return std::unexpected("not valid JSON");
    return secrets;
}

FallbackRead read_fallback(const fs::path& path) {
    auto bytes = brund::read_file(path, fallback_file_limit);
    if (!bytes) {
        // Missing (the file or a folder on its way) is the usual empty case.
        const bool missing = bytes.error().code == ENOENT || bytes.error().code == ENOTDIR;
        // Errors other than a missing path, such as a denied permission, mean that secrets may be
        // in there unseen.
        return FallbackRead{{}, !missing};
    }
    auto secrets = parse_secret_map(*bytes);
    if (!secrets) return FallbackRead{{}, true};
    return FallbackRead{std::move(*secrets), false};
}

std::string serialise(const SecretMap& secrets) {
    std::string out;
    brund::json::Writer writer(out);
    writer.begin_object();
    for (const auto& [name, secret] : secrets) writer.key(name).value(secret);
    writer.end_object();
    return out;
}

// The folders on the way to `folder` that are missing, created owner-only:
// the folder that holds the secrets file is nobody else's business.
std::expected<void, brund::IoError> create_private_folders(const fs::path& folder) {
    // The parent of a bare file name is an empty path, which needs no folder; this also ends the
    // recursion for relative paths.
    if (folder.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    // Parents come first. For /a/b/c with only /a present, the calls go down to /a, then create b
    // and then c on the way back. The root is its own parent, so the comparison keeps the
    // recursion from running forever.
    if (auto parent = folder.parent_path(); parent != folder) {
        if (auto made = create_private_folders(parent); !made) return made;
    }
    // Mode 0700 applies only to folders made here; existing ones keep their mode. EEXIST is
    // accepted because another process may have created the folder since the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(brund::IoError::from_errno(errno, "create " + folder.string()));
    }
    // EEXIST is also what mkdir reports when a plain file has that name, so the result is checked
    // once more.
    if (!fs::is_directory(folder, ec)) {
        return std::unexpected(brund::IoError::from_errno(ENOTDIR, "create " + folder.string()));
    }
    return {};
}

// The credential store took the secret; a copy the file may still hold is
// only read while that store cannot be asked.
void warn_not_updated(const brund::Env& env, std::string_view entry, const brund::IoError& error) {
    warn(env, fmt::format("Could not update {} after storing {} in the OS credential store: {}",
                          secret_fallback_file_name, entry, error.log_text()));
}

std::string refused_delete_text(std::string_view entry, const CredentialError& error) {
    return fmt::format("The system credential store did not delete {}: {}", entry, error.text);
}

}  // namespace

// These names are the keys both in the credential store and in the fallback file. Changing one
// would leave secrets already saved under the old name unfound.
std::string_view secret_entry_name(SecretKind kind) {
    switch (kind) {
        case SecretKind::AnthropicApiKey:
            return "anthropic-api-key";
        case SecretKind::ElevenLabsApiKey:
            return "elevenlabs-api-key";
        case SecretKind::OpenAiApiKey:
            return "openai-api-key";
        case SecretKind::OpenAiCompatibleApiKey:
            return "openai-compatible-api-key";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new kind is not handled.
    return "openai-compatible-api-key";
}

// Drops the unreadable flag, so a damaged file looks the same as a missing one. That is enough for
// a lookup; code that writes the file back needs read_fallback instead.
SecretMap read_secret_fallback_file(const fs::path& path) {
    return read_fallback(path).secrets;
}

std::expected<void, brund::IoError> write_secret_fallback_file(const fs::path& path,
                                                               const SecretMap& secrets) {
    // An empty map is represented by having no file, so removing the last secret removes the file
    // too.
    if (secrets.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return {};
    }
    const std::string bytes = serialise(secrets);
    if (auto made = create_private_folders(path.parent_path()); !made) return made;
    return brund::write_file_atomic_private(path, bytes);
}

// ---- memory mode ------------------------------------------------------------

std::optional<std::string> MemorySecretStore::read(SecretKind kind) const {
    std::lock_guard lock(typed_mutex_);
    auto found = typed_.find(kind);
    // Empty counts as absent here, whereas read_named hands back an empty text as it is.
    if (found == typed_.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

std::expected<void, std::string> MemorySecretStore::write(SecretKind kind, std::string_view text) {
    const std::string_view trimmed = brund::trim(text);
    std::lock_guard lock(typed_mutex_);
    // Writing blank text is how a typed secret is deleted: "  key\n" is stored as "key", while "
    // " erases the entry.
    if (trimmed.empty()) {
        typed_.erase(kind);
    } else {
        typed_.insert_or_assign(kind, std::string(trimmed));
    }
    return {};
}

std::optional<std::string> MemorySecretStore::read_named(std::string_view entry) const {
    std::lock_guard lock(named_mutex_);
    auto found = named_.find(entry);
    if (found == named_.end()) return std::nullopt;
    return found->second;
}

std::expected<void, std::string> MemorySecretStore::write_named(std::string_view entry,
                                                                std::string_view text) {
    std::lock_guard lock(named_mutex_);
    // Stored exactly as given, without the trimming that typed secrets get.
    named_.insert_or_assign(std::string(entry), std::string(text));
    return {};
}

std::expected<void, std::string> MemorySecretStore::delete_named(std::string_view entry) {
    std::lock_guard lock(named_mutex_);
    // Deleting an entry that does not exist succeeds.
    if (auto found = named_.find(entry); found != named_.end()) named_.erase(found);
    return {};
}

// ---- mode -------------------------------------------------------------------

std::shared_ptr<SecretStore> secret_store_mode(const brund::Env& env, const fs::path& config_dir) {
    // Only the exact value "memory" selects this mode; an unset variable or another spelling such
    // as "Memory" gives the system store. In memory mode config_dir is not used, so nothing is
    // written there.
    if (env.variable("NORV_SECRET_STORE") == std::optional<std::string_view>("memory")) {
        return std::make_shared<MemorySecretStore>();
    }
    return std::make_shared<SystemSecretStore>(env, config_dir, secret_service_client(env));
}

// ---- system mode ------------------------------------------------------------

SystemSecretStore::SystemSecretStore(brund::Env env, fs::path config_dir,
                                     std::shared_ptr<CredentialStore> credentials)
    : env_(std::move(env)),
      fallback_path_(std::move(config_dir) / secret_fallback_file_name),
      credentials_(std::move(credentials)) {}

// Two levels of absence: an empty return means this kind has not been looked up yet, while a
// Cached without a secret means it was looked up and is known to be absent.
std::optional<SystemSecretStore::Cached> SystemSecretStore::cached(SecretKind kind) const {
    brund::MutexLock lock(cache_mutex_);
    auto found = cache_.find(kind);
    if (found == cache_.end()) return std::nullopt;
    return found->second;
}

void SystemSecretStore::cache(SecretKind kind, std::optional<std::string> secret) const {
    brund::MutexLock lock(cache_mutex_);
    cache_.insert_or_assign(kind, Cached{std::move(secret)});
}

// Makes the next read ask the credential store again, unlike caching an absent secret, which would
// answer without asking.
void SystemSecretStore::forget(SecretKind kind) const {
    brund::MutexLock lock(cache_mutex_);
    cache_.erase(kind);
}

// Reads the file, lets `change` edit the map and writes the map back, all under one lock so that
// two changes cannot overwrite each other's result. `change` returns whether to write; on false
// the file is left as it is, even an unreadable one. For an unreadable file it sees an empty map.
template <class Change>
std::expected<void, brund::IoError> SystemSecretStore::change_fallback_file(Change&& change) {
    brund::MutexLock lock(file_mutex_);
    FallbackRead read = read_fallback(fallback_path_);
    if (!change(read.secrets)) return {};
    if (read.unreadable) {
        // Writing now would drop every member this store could not see.
        auto aside = brund::set_aside(fallback_path_, "unreadable", env_.now());
        if (!aside) {
            std::error_code ec;
            // If the old file could not be moved away but is gone by now, there is nothing left to
            // lose and the write goes ahead; if it is still there, nothing is written.
            // symlink_status looks at the path itself, so a dangling link counts as present.
            if (fs::exists(fs::symlink_status(fallback_path_, ec))) return std::unexpected(aside.error());
        } else {
            warn(env_, fmt::format("The secrets file could not be read; it was kept as {}",
                                   aside->filename().string()));
        }
    }
    return write_secret_fallback_file(fallback_path_, read.secrets);
}

std::optional<std::string> SystemSecretStore::read(SecretKind kind) const {
    // A hit ends the read even when it says "absent".
    if (auto hit = cached(kind)) return hit->secret;
    const std::string_view entry = secret_entry_name(kind);
    std::optional<std::string> result;
    auto found = credentials_->lookup(entry);
    if (found && *found) {
        // The credential store has the entry: an empty secret there is an
        // absent one, and the file is not asked.
        if (!(*found)->empty()) result = std::move(**found);
    } else {
        // Reached both when the lookup failed and when the credential store answered that it has
        // no such entry.
        SecretMap secrets = read_secret_fallback_file(fallback_path_);
        if (auto member = secrets.find(entry); member != secrets.end() && !member->second.empty()) {
            result = std::move(member->second);
        }
    }
    // Absence is cached too, so later reads of this kind skip both the credential store and the
    // file until a write replaces the entry or forgets it.
    cache(kind, result);
    return result;
}

// Sets or, for blank text, deletes a typed secret. With "key" and a working credential store, the
// store holds it and the file's copy is erased. With "key" and a store error, the file holds it.
// With "" the entry is removed from both places, and a store that is merely unavailable does not
// make that fail.
std::expected<void, std::string> SystemSecretStore::write(SecretKind kind, std::string_view text) {
    const std::string_view entry = secret_entry_name(kind);
    const std::string_view trimmed = brund::trim(text);
    const bool set = !trimmed.empty();
    // Starts out as success, so in the delete branch it turns into an error only when remove
    // reports one.
    std::expected<void, CredentialError> stored;
    if (set) {
        stored = credentials_->store(entry, trimmed);
    } else {
        auto removed = credentials_->remove(entry);
        if (!removed) stored = std::unexpected(removed.error());
    }
    // Any error of the credential store sends the secret to the file, a refusal as well as an
    // unavailable service.
    const bool to_file = set && !stored;
    // Runs in all cases, because an old copy left in the file would come back as the current
    // secret whenever the credential store cannot be asked.
    auto written = change_fallback_file([&](SecretMap& secrets) {
        if (to_file) {
            warn(env_,
                 fmt::format("No OS credential store available — storing {} in the config folder", entry));
            secrets.insert_or_assign(std::string(entry), std::string(trimmed));
        } else if (auto member = secrets.find(entry); member != secrets.end()) {
            secrets.erase(member);
        }
        // Written back even unchanged, so an empty map leaves no file.
        return true;
    });
    if (set && stored) {
        // The credential store holds the new secret: that is the outcome,
        // whatever became of the file's old copy.
        if (!written) warn_not_updated(env_, entry, written.error());
        cache(kind, std::string(trimmed));
        return {};
    }
    if (!set && !stored && stored.error().kind != CredentialError::Kind::Unavailable) {
        // The secret stays in the credential store: the next read must find
        // it there rather than an "absent" of this run.
        forget(kind);
        return std::unexpected(refused_delete_text(entry, stored.error()));
    }
    // From here on the file decides: either it was to take the new secret, or its copy had to go
    // for the delete to hold.
    if (!written) return std::unexpected(written.error().display_text());
    // A delete is recorded as a known absence, so the next read answers from the cache.
    cache(kind, set ? std::optional<std::string>(trimmed) : std::nullopt);
    return {};
}

// Asks the credential store on each call, with no cache between. Unlike the typed read, an empty
// secret found in either place is returned as it is.
std::optional<std::string> SystemSecretStore::read_named(std::string_view entry) const {
    auto found = credentials_->lookup(entry);
    if (found && *found) return std::move(**found);
    SecretMap secrets = read_secret_fallback_file(fallback_path_);
    if (auto member = secrets.find(entry); member != secrets.end()) return std::move(member->second);
    return std::nullopt;
}

std::expected<void, std::string> SystemSecretStore::write_named(std::string_view entry,
                                                                std::string_view text) {
    auto stored = credentials_->store(entry, text);
    if (stored) {
        // Returning false when the file has no such entry avoids a needless rewrite, and leaves an
        // unreadable file where it is.
        auto cleaned = change_fallback_file([&](SecretMap& secrets) {
            auto member = secrets.find(entry);
            if (member == secrets.end()) return false;
            secrets.erase(member);
            return true;
        });
        if (!cleaned) warn_not_updated(env_, entry, cleaned.error());
        return {};
    }
    // Webhook secrets say which webhook; the companion's keys keep their
    // own wording.
    if (entry.starts_with("webhook-secret-")) {
        warn(env_, fmt::format("No OS credential store available — storing the webhook signing secret {} in "
                               "the config folder",
                               entry));
    } else {
        warn(env_, "No OS credential store available — storing a Brund Remote key in the config folder");
    }
    // The credential store did not take the secret, so the file is its only home and a failed
    // write has to reach the caller.
    auto written = change_fallback_file([&](SecretMap& secrets) {
        secrets.insert_or_assign(std::string(entry), std::string(text));
        return true;
    });
    if (!written) return std::unexpected(written.error().display_text());
    return {};
}

// The file's copy is removed whatever the credential store answered, so a refusal there does not
// leave a second copy behind. Deleting an entry that the file does not hold writes nothing.
std::expected<void, std::string> SystemSecretStore::delete_named(std::string_view entry) {
    auto removed = credentials_->remove(entry);
    auto written = change_fallback_file([&](SecretMap& secrets) {
        auto member = secrets.find(entry);
        if (member == secrets.end()) return false;
        secrets.erase(member);
        return true;
    });
    // A refusal is reported ahead of a file error, since the secret is then still in the
    // credential store. An unavailable store is passed over, and the outcome rests on the file
    // alone.
    if (!removed && removed.error().kind != CredentialError::Kind::Unavailable) {
        return std::unexpected(refused_delete_text(entry, removed.error()));
    }
    if (!written) return std::unexpected(written.error().display_text());
    return {};
}

// ---- through the state ----------------------------------------------------------

std::optional<std::string> secret_store_read(const AppState& state, SecretKind kind) {
    // A state without a store reads as "no secret", so callers need no check of their own.
    if (!state.secrets) return std::nullopt;
    return state.secrets->read(kind);
}

std::expected<void, std::string> secret_store_write(AppState& state, SecretKind kind, std::string_view text) {
    // Unlike a read, a write without a store is an error; otherwise the caller would believe the
    // secret had been kept.
    if (!state.secrets) return std::unexpected("no secret store");
    return state.secrets->write(kind, text);
}

std::optional<std::string> named_secret_read(const AppState& state, std::string_view entry) {
    if (!state.secrets) return std::nullopt;
    return state.secrets->read_named(entry);
}

std::expected<void, std::string> named_secret_write(AppState& state, std::string_view entry,
                                                    std::string_view text) {
    if (!state.secrets) return std::unexpected("no secret store");
    return state.secrets->write_named(entry, text);
}

std::expected<void, std::string> named_secret_delete(AppState& state, std::string_view entry) {
    // Reported as an error, so that the caller does not take the entry for deleted when no store
    // was asked.
    if (!state.secrets) return std::unexpected("no secret store");
    return state.secrets->delete_named(entry);
}

}  // namespace norv
