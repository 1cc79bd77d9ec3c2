// The mDNS responder as avahi-daemon's client: one client and one entry
// group per advertisement, on a threaded poll of its own. Everything that
// touches the client runs on that thread or under its lock.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <fmt/format.h>

#include <optional>

#include "brund-remote/mdns.h"

namespace brund::remote {
namespace {

// Callers pass the type with this ending. It is cut off before publishing, because Avahi takes the
// domain as an argument of its own.
constexpr std::string_view local_suffix = ".local.";

class AvahiResponder final : public MdnsResponder {
public:
    // The client is made before the poll thread starts, so connect needs no lock here. On an early
    // return the destructor frees whatever exists by then, and running_ is still false, so it does
    // not try to stop a thread that never started.
    static std::expected<std::unique_ptr<MdnsResponder>, std::string> start(Env env) {
        std::unique_ptr<AvahiResponder> responder(new AvahiResponder(std::move(env)));
        responder->poll_ = avahi_threaded_poll_new();
        if (responder->poll_ == nullptr)
            return std::unexpected(std::string("mDNS responder could not start"));
        if (auto made = responder->connect(); !made) return std::unexpected(std::move(made).error());
        if (avahi_threaded_poll_start(responder->poll_) < 0) {
            return std::unexpected(std::string("mDNS responder thread could not start"));
        }
        responder->running_ = true;
        return std::unique_ptr<MdnsResponder>(std::move(responder));
    }

    ~AvahiResponder() override {
        // The thread has to stop first, or a callback could run on objects being freed. Then the
        // group goes before its client, and the client before the poll it is attached to.
        if (running_) avahi_threaded_poll_stop(poll_);
        if (group_ != nullptr) avahi_entry_group_free(group_);
        if (client_ != nullptr) avahi_client_free(client_);
        if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
    }

    // Checks the names, then records what should be announced and publishes at once if the daemon
    // is ready. If it is not, this still succeeds, and on_client publishes when the daemon reports
    // that it is running. Success therefore means accepted, not yet visible on the network.
    std::expected<void, std::string> register_service(const MdnsService& service) override {
        if (!service.service_type.ends_with(local_suffix))
            return std::unexpected(std::string("not a local service"));
        std::string type = service.service_type.substr(0, service.service_type.size() - local_suffix.size());
        if (!avahi_is_valid_service_type_strict(type.c_str()))
            return std::unexpected(std::string("Invalid service type"));
        if (!avahi_is_valid_service_name(service.instance_name.c_str())) {
            return std::unexpected(std::string("Invalid service name"));
        }
        avahi_threaded_poll_lock(poll_);
        type_ = std::move(type);
        name_ = service.instance_name;
        port_ = service.port;
        txt_.clear();
        for (const auto& [key, value] : service.txt) txt_.push_back(key + "=" + value);
        wanted_ = true;
        std::optional<std::string> refused;
        if (client_ != nullptr && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING)
            refused = publish();
        avahi_threaded_poll_unlock(poll_);
        if (refused) return std::unexpected(std::move(*refused));
        return {};
    }

    // The name is ignored because the responder holds a single service. Clearing wanted_ under the
    // lock keeps a later callback from publishing it again, and the emptied group stays for reuse.
    void unregister_service(const std::string&) override {
        avahi_threaded_poll_lock(poll_);
        wanted_ = false;
        if (group_ != nullptr) avahi_entry_group_reset(group_);
        avahi_threaded_poll_unlock(poll_);
    }

    // Stopping waits for the poll thread to end, so this must be called neither from that thread
    // nor with the lock held. Clearing running_ makes a second call, and the destructor, skip the
    // stop.
    void shut_down() override {
        if (!running_) return;
        running_ = false;
        avahi_threaded_poll_stop(poll_);
    }

private:
    explicit AvahiResponder(Env env) : env_(std::move(env)) {}

    void log(LogLevel level, std::string text) const { env_.log({level, std::move(text), "", ""}); }

    std::expected<void, std::string> connect() {
        int error = 0;
        // With AVAHI_CLIENT_NO_FAIL the client is created even when no daemon is running; it then
        // waits in the connecting state until one appears.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                   &AvahiResponder::on_client, this, &error);
        if (client_ == nullptr) return std::unexpected(std::string(avahi_strerror(error)));
        return {};
    }

    // Under the poll's lock or on its thread. The error text, or none.
    std::optional<std::string> publish() {
        if (group_ == nullptr) {
            group_ = avahi_entry_group_new(client_, &AvahiResponder::on_group, this);
            if (group_ == nullptr) return std::string(avahi_strerror(avahi_client_errno(client_)));
        }
        // A group that already has entries was filled by an earlier call and is left as it is. To
        // publish anew, the group must be reset first.
        if (!avahi_entry_group_is_empty(group_)) return std::nullopt;
        AvahiStringList* txt = nullptr;
        // avahi_string_list_add puts each string at the front, so walking backwards keeps the
        // order of txt_.
        for (auto it = txt_.rbegin(); it != txt_.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
        // No host of our own: the daemon's host name and addresses, which it
        // keeps current, stand in the SRV record.
        int result = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          AvahiPublishFlags(0), name_.c_str(), type_.c_str(),
                                                          "local", nullptr, port_, txt);
        avahi_string_list_free(txt);
        if (result >= 0) result = avahi_entry_group_commit(group_);
        if (result < 0) return std::string(avahi_strerror(result));
        return std::nullopt;
    }

    static void on_client(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<AvahiResponder*>(data);
        // The first callback can come before avahi_client_new has returned, and publish needs
        // client_ to create its group.
        if (self->client_ == nullptr) self->client_ = client;  // called inside avahi_client_new
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (self->wanted_) {
                    if (auto refused = self->publish()) self->log(LogLevel::Warn, "mDNS: " + *refused);
                }
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon's host name is in conflict or being registered, so the entries are
                // withdrawn. The empty group is filled again once the running state comes.
                if (self->group_ != nullptr) avahi_entry_group_reset(self->group_);
                break;
            case AVAHI_CLIENT_FAILURE:
                if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                    // The daemon went away: start over and wait for it again.
                    if (self->group_ != nullptr) avahi_entry_group_free(self->group_);
                    // The group belonged to the client that is about to go. With null here,
                    // publish creates a new one on the next client.
                    self->group_ = nullptr;
                    avahi_client_free(client);
                    // Must be null before connect, so that a callback made inside avahi_client_new
                    // stores the new client instead of working with the freed one.
                    self->client_ = nullptr;
                    if (auto made = self->connect(); !made)
                        self->log(LogLevel::Warn, "mDNS: " + made.error());
                } else {
                    self->log(LogLevel::Warn,
                              fmt::format("mDNS: {}", avahi_strerror(avahi_client_errno(client))));
                }
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<AvahiResponder*>(data);
        // Other group states need nothing done, and neither does a collision on a service that has
        // been unregistered meanwhile.
        if (state != AVAHI_ENTRY_GROUP_COLLISION || !self->wanted_) return;
        char* other = avahi_alternative_service_name(self->name_.c_str());
        self->log(LogLevel::Info, fmt::format("mDNS: {} is taken, announcing {}", self->name_, other));
        // The new name, such as "x #2" for "x", is kept, so publishing again after a daemon
        // restart starts from it. The string from Avahi is copied here and then freed.
        self->name_ = other;
        avahi_free(other);
        // Without the reset, publish would find the group filled and return without announcing the
        // new name.
        avahi_entry_group_reset(group);
        if (auto refused = self->publish()) self->log(LogLevel::Warn, "mDNS: " + *refused);
    }

    Env env_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    bool running_ = false;
    bool wanted_ = false;
    std::string type_;
    std::string name_;
    std::uint16_t port_ = 0;
    std::vector<std::string> txt_;
};

}  // namespace

MdnsResponderStart avahi_mdns_responder(Env env) {
    // The daemon owns UDP port 5353; the client needs no port of its own.
    return [env = std::move(env)](std::uint16_t) { return AvahiResponder::start(env); };
}

}  // namespace brund::remote
