// The DNS-SD announcement of the companion listener over multicast DNS: what
// is asked of the computer's mDNS responder, and the handle that withdraws
// the service again.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-remote/pairing_offer.h"
#include "brund-support/env.h"

namespace brund::remote {

inline constexpr std::string_view companion_service_type = "_brund-remote._tcp.local.";
inline constexpr std::uint16_t mdns_port = 5353;

// What is registered; the responder keeps it, the program keeps the name.
struct MdnsService {
    std::string service_type;
    std::string instance_name;
    std::string host_name;
    std::uint16_t port = 0;
    // In this order; the responder supplies the addresses and keeps them current.
    std::vector<std::pair<std::string, std::string>> txt;
    bool automatic_addresses = true;
    std::uint32_t srv_address_ttl = 120;
    std::uint32_t ptr_txt_ttl = 4500;

    std::string full_name() const { return instance_name + "." + service_type; }
};

// One running responder. Its requests are queued to a thread of its own and
// return at once; none waits for the network.
class MdnsResponder {
public:
    virtual ~MdnsResponder() = default;
    // Accepted (valid, the responder runs), or the responder's message.
    virtual std::expected<void, std::string> register_service(const MdnsService& service) = 0;
    virtual void unregister_service(const std::string& full_name) = 0;
    virtual void shut_down() = 0;
};

using MdnsResponderStart =
    std::function<std::expected<std::unique_ptr<MdnsResponder>, std::string>(std::uint16_t port)>;

// The computer's own responder, avahi-daemon, through its client library.
// A daemon that is not running yet is waited for on the responder's thread;
// the service is registered once it runs.
MdnsResponderStart avahi_mdns_responder(Env env);

// "brund-{app}-{suffix}" on "{instance}.local." with TXT v=1, app={app}.
MdnsService companion_mdns_service(RemoteApp app, std::uint16_t port, std::string_view suffix);

// Eight lower-case hexadecimal digits of four fresh random bytes.
std::string mdns_instance_suffix();

// Owns its responder; releasing it unregisters the service, then shuts the
// responder down, waiting for neither.
class MdnsAdvertisement {
public:
    MdnsAdvertisement(std::string full_name, std::unique_ptr<MdnsResponder> responder)
        : full_name_(std::move(full_name)), responder_(std::move(responder)) {}
    MdnsAdvertisement(MdnsAdvertisement&&) noexcept = default;
    MdnsAdvertisement& operator=(MdnsAdvertisement&& other) noexcept;
    MdnsAdvertisement(const MdnsAdvertisement&) = delete;
    MdnsAdvertisement& operator=(const MdnsAdvertisement&) = delete;
    ~MdnsAdvertisement() { stop(); }

    const std::string& full_name() const { return full_name_; }

private:
    void stop();
    std::string full_name_;
    std::unique_ptr<MdnsResponder> responder_;
};

// Starts a responder of its own and registers the companion service of
// `app` on `port`; the responder's message when either step fails, and then
// nothing stays registered.
std::expected<MdnsAdvertisement, std::string> remote_mdns_advertise(RemoteApp app, std::uint16_t port,
                                                                    const MdnsResponderStart& start);

}  // namespace brund::remote
