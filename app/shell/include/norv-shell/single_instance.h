// One norv per desktop session and run variant: the first start owns a name
// on the session bus; a later start hands its arguments and working folder
// to that process and ends.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv::shell {

struct ForwardedStart {
    std::vector<std::string> arguments;  // the whole command line, program path first
    std::string working_folder;
    friend bool operator==(const ForwardedStart&, const ForwardedStart&) = default;
};

// Called on the main thread (the default main context) for each later start.
using ForwardedStartHandler = std::function<void(ForwardedStart)>;

inline constexpr const char* single_instance_object_path = "/app/norv/SingleInstance";
inline constexpr const char* single_instance_interface = "app.norv.SingleInstance";

class SingleInstance {
public:
    enum class Role { Primary, Forwarded };

    // On the main thread, before its loop runs. Owns `bus_name` (the run
    // variant's identifier) and from then on hands later starts to `handler`
    // while the main loop runs; or, when another process owns it already,
    // hands `own_start` over to it and comes back with Role::Forwarded, the
    // caller then ends with status 0. An error when there is no session bus
    // or the hand-over was refused; the caller may then run on alone.
    static std::expected<std::unique_ptr<SingleInstance>, std::string> claim(const std::string& bus_name,
                                                                             const ForwardedStart& own_start,
                                                                             ForwardedStartHandler handler);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }

    struct Served;  // what the bus callbacks reach

private:
    SingleInstance() = default;

    Role role_ = Role::Primary;
    GDBusConnection* connection_ = nullptr;
    unsigned registration_ = 0;
    std::string bus_name_;
    std::shared_ptr<Served> served_;
};

// The start's own record: `argv` as given and the current working folder.
ForwardedStart this_start(int argc, char** argv);

}  // namespace norv::shell
