// The system credential store: the Secret Service on the session bus,
// through libsecret. Every entry is found again by the service name
// "app.norv.desktop" and its entry name.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/env.h"

namespace norv {

struct CredentialError {
    enum class Kind {
        // Nothing answers: no session bus, or no Secret Service on it.
        Unavailable,
        // The service answered with a refusal (a locked collection, a
        // dismissed prompt, any other error of its own).
        Refused,
        // No answer within the time limit; the call was given up.
        TimedOut,
    };
    Kind kind = Kind::Unavailable;
    // What went wrong, for logs and error texts; never holds a secret.
    std::string text;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The entry's secret; none when the store has no such entry.
    virtual std::expected<std::optional<std::string>, CredentialError> lookup(std::string_view entry) = 0;
    // Creates the entry or replaces its secret.
    virtual std::expected<void, CredentialError> store(std::string_view entry, std::string_view secret) = 0;
    // Whether there was an entry to delete.
    virtual std::expected<bool, CredentialError> remove(std::string_view entry) = 0;
};

// How long a call may wait for the service. An unlock prompt that nobody
// answers, or a service that never replies, ends in CredentialError::TimedOut
// after this; the call is then cancelled.
inline constexpr std::chrono::milliseconds secret_service_time_limit{10'000};

// The Secret Service on the session bus. libsecret reaches the bus itself,
// as GLib finds it for the process; the Env tells whether there is one at
// all (DBUS_SESSION_BUS_ADDRESS, else a socket $XDG_RUNTIME_DIR/bus), and
// without one every call fails at once as unavailable. The calls run one
// after another on a thread of the client's own ("norv-secrets", started on
// the first call), so a caller waits at most `time_limit` whatever the
// service does; any thread may call.
std::unique_ptr<CredentialStore> secret_service_client(
    brund::Env env, std::chrono::milliseconds time_limit = secret_service_time_limit);

}  // namespace norv
