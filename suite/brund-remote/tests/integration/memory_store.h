// A credential store in memory for the companion's tests.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brund-remote/companion_state.h"

namespace brund::remote::fixtures {

// Entries whose name contains `refuse` cannot be written; a locked store
// can be neither read nor changed. `reads` counts the reads asked for.
struct MemoryStore {
    // Guards `entries`. `locked` and `reads` are atomic because the operations touch them before
    // taking the mutex.
    std::mutex mutex;
    // The transparent comparison lets find() take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> entries;
    std::string refuse;
    std::atomic<bool> locked{false};
    std::atomic<int> reads{0};

    // Read, write and delete, in that order. They hold `this`, so the MemoryStore must outlive
    // whatever keeps them.
    CredentialStore operations() {
        return {[this](std::string_view entry) -> std::expected<std::optional<std::string>, std::string> {
                    // Counted before the lock is looked at, so a read that fails counts too.
                    ++reads;
                    if (locked) return std::unexpected(std::string("the keyring is locked"));
                    std::lock_guard lock(mutex);
                    const auto found = entries.find(entry);
                    // A missing entry is a success without a value, which callers can tell from
                    // the error of a locked store.
                    if (found == entries.end()) return std::optional<std::string>();
                    return std::optional<std::string>(found->second);
                },
                [this](std::string_view entry, std::string_view text) -> std::expected<void, std::string> {
                    std::lock_guard lock(mutex);
                    // An empty `refuse` has to be ruled out first: an empty string is found in any
                    // name, and each write would fail.
                    if (locked || (!refuse.empty() && entry.find(refuse) != std::string_view::npos))
                        return std::unexpected(std::string("the keyring is locked"));
                    entries[std::string(entry)] = std::string(text);
                    return {};
                },
                [this](std::string_view entry) -> std::expected<void, std::string> {
                    if (locked) return std::unexpected(std::string("the keyring is locked"));
                    std::lock_guard lock(mutex);
                    // Erasing an entry that is not there succeeds as well.
                    entries.erase(std::string(entry));
                    return {};
                }};
    }
    // get, put and has ignore `locked` and `refuse` and do not raise `reads`, so a test can
    // prepare and inspect a store that its program cannot use.
    std::optional<std::string> get(const std::string& entry) {
        std::lock_guard lock(mutex);
        const auto found = entries.find(entry);
        return found == entries.end() ? std::nullopt : std::optional(found->second);
    }
    void put(const std::string& entry, const std::string& text) {
        std::lock_guard lock(mutex);
        entries[entry] = text;
    }
    bool has(const std::string& entry) {
        std::lock_guard lock(mutex);
        return entries.contains(entry);
    }
};

}  // namespace brund::remote::fixtures
