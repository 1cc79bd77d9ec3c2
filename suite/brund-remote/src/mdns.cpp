/*
 * Describes an app as an mDNS service and keeps it announced for as long as an MdnsAdvertisement
 * holds the responder. remote_mdns_advertise starts a responder through the callback it is given,
 * registers the service under a random suffix and passes both on; a failure at either step comes
 * back as text.
 */
#include "brund-remote/mdns.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

namespace brund::remote {

MdnsService companion_mdns_service(RemoteApp app, std::uint16_t port, std::string_view suffix) {
    MdnsService service;
    service.service_type = std::string(companion_service_type);
    service.instance_name = fmt::format("brund-{}-{}", to_text(app), suffix);
    service.host_name = service.instance_name + ".local.";
    service.port = port;
    service.txt = {{"v", "1"}, {"app", std::string(to_text(app))}};
    return service;
}

std::string mdns_instance_suffix() {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t done = 0;
    while (done < bytes.size()) {
        // getrandom can be interrupted or return fewer bytes than asked for, so the loop continues
        // from what is already filled. Any other failure ends the process.
        const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return hex_encode(bytes);
}

MdnsAdvertisement& MdnsAdvertisement::operator=(MdnsAdvertisement&& other) noexcept {
    if (this != &other) {
        // The announcement held so far is withdrawn before its responder is replaced.
        stop();
        full_name_ = std::move(other.full_name_);
        responder_ = std::move(other.responder_);
    }
    return *this;
}

void MdnsAdvertisement::stop() {
    // An empty responder marks an advertisement that is stopped or moved from, so calling this
    // again does nothing.
    if (!responder_) return;
    responder_->unregister_service(full_name_);
    responder_->shut_down();
    responder_.reset();
    full_name_.clear();
}

std::expected<MdnsAdvertisement, std::string> remote_mdns_advertise(RemoteApp app, std::uint16_t port,
                                                                    const MdnsResponderStart& start) {
    auto responder = start(mdns_port);
    if (!responder) return std::unexpected(std::move(responder).error());
    MdnsService service = companion_mdns_service(app, port, mdns_instance_suffix());
    // A refused registration lets the responder go without another request.
    if (auto registered = (*responder)->register_service(service); !registered) {
        return std::unexpected(std::move(registered).error());
    }
    return MdnsAdvertisement(service.full_name(), std::move(*responder));
}

}  // namespace brund::remote
