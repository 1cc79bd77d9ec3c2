// What may serve org.freedesktop.secrets on the secret store's tests' private
// session bus (brund-test/desktop_session.h): the real keyring daemon with an unlocked
// test keyring, or a stand-in that takes every call and never answers.
// Everything runs under the test's own folders and ends with the objects.
#pragma once

#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-test/child_process.h"
#include "brund-test/desktop_session.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace norv::test {

using brund::test::PrivateBus;
using brund::test::read_line;

inline constexpr const char* secrets_bus_name = "org.freedesktop.secrets";

// gnome-keyring-daemon with its secrets component only, its keyring files
// under `home`, the login keyring created and unlocked with a password fed
// on its standard input.
class TestKeyring {
public:
    TestKeyring(PrivateBus& bus, const std::filesystem::path& home) : bus_(bus) {
        std::filesystem::create_directories(home / "run");
        ::chmod((home / "run").c_str(), 0700);
        brund::SpawnOptions options;
        options.program = "/usr/bin/gnome-keyring-daemon";
        options.arguments = {"--foreground", "--unlock", "--components=secrets"};
        options.environment = {
            "PATH=/usr/bin:/bin",
            "HOME=" + home.string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
        };
        options.input = brund::Stdio::pipe();
        options.output = brund::Stdio::null();
        options.error_output = brund::Stdio::null();
        daemon_.emplace(std::move(options));
        const std::string password = "keyring test password";
        if (::write(daemon_->child().input().get(), password.data(), password.size()) !=
            static_cast<ssize_t>(password.size())) {
            throw std::runtime_error("could not hand the keyring its password");
        }
        daemon_->child().input().reset();
        bus.wait_for_owner(secrets_bus_name);
    }
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

    // Locks the default collection, as a screen lock or a timeout would.
    void lock() {
        std::string error;
        GVariant* reply = bus_.call(
            secrets_bus_name, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
            g_variant_new_parsed("([objectpath '/org/freedesktop/secrets/aliases/default'],)"), &error);
        if (!reply) throw std::runtime_error("could not lock the keyring: " + error);
        g_variant_unref(reply);
    }

private:
    PrivateBus& bus_;
    std::optional<brund::test::TestDaemon> daemon_;
};

// A stand-in that owns org.freedesktop.secrets and swallows every call
// without an answer, as a service stuck behind a prompt would. It is this
// test program in the child mode "silent_secret_service" (defined in the
// test file), and lives until its standard input closes.
class SilentSecretService {
public:
    explicit SilentSecretService(PrivateBus& bus) {
        brund::SpawnOptions options;
        options.input = brund::Stdio::pipe();
        options.environment = {"PATH=/usr/bin:/bin"};
        options.death_signal = SIGKILL;
        auto started = brund::test::start_child("silent_secret_service", {bus.address()}, options);
        if (!started) throw std::runtime_error(started.error().message());
        child_.emplace(std::move(*started));
        bus.wait_for_owner(secrets_bus_name);
    }
    ~SilentSecretService() {
        child_->input().reset();
        (void)child_->wait();
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

private:
    std::optional<brund::Child> child_;
};

}  // namespace norv::test
