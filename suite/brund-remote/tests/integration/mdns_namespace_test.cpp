// The listener's announcement as a real browser sees it: avahi-daemon of the
// test's own, on a private system bus, in a network namespace with one veth
// interface, browsed with avahi-browse. The test builds the namespace and
// runs this program again inside it as a child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brund-remote/mdns.h"
#include "brund-test/child_process.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace brund::remote {
namespace {

namespace fs = std::filesystem;

// Nothing here listens on this port; it is only announced, and the browser has to report it back
// as ";47123;".
constexpr std::uint16_t announced_port = 47123;

// @DIR@ becomes the test's temporary folder, so the socket lies at the path the script waits for
// and exports. The open policy is needed because a system bus lets nobody own a name by default,
// and the daemon has to own its own.
constexpr std::string_view bus_config =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@DIR@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr std::string_view daemon_config = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=brnd0
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
)";

// Inside the namespace: the bus and the daemon for the inner test, stopped
// when it ends.
constexpr std::string_view namespace_script = R"(set -eu
dir=$1; shift
ip link set lo up
ip link add brnd0 type veth peer name brnd1
ip link set brnd1 up
ip link set brnd0 multicast on up
ip addr add 10.77.0.1/24 dev brnd0
mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon
dbus-daemon --config-file="$dir/bus.conf" --nofork &
bus=$!
avahi=""
trap 'kill $avahi $bus 2>/dev/null; wait' EXIT
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
for i in $(seq 200); do [ -S "$dir/bus" ] && break; sleep 0.05; done
avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits &
avahi=$!
for i in $(seq 200); do avahi-browse -atp >/dev/null 2>&1 && break; sleep 0.05; done
env NORV_TEST_CHILD_MODE=mdns_in_namespace "$@"
)";

// The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty: an empty match is found at each position and the loop would not
// end.
std::string replaced(std::string_view text, std::string_view from, const std::string& to) {
    std::string out(text);
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
        out.replace(at, from.size(), to);
    }
    return out;
}

// The resolved entries of the companion's service type, one line each.
std::string browse() {
    // -r resolves the entries, -p prints them in fields parted by semicolons, and -t ends the
    // command after the entries known now; without -t the read below would wait on.
    std::FILE* pipe = ::popen("avahi-browse -rtp _brund-remote._tcp 2>/dev/null", "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    std::istringstream lines(out);
    std::string resolved;
    for (std::string line; std::getline(lines, line);) {
        // A service is first printed with "+" and then with "=" once resolved; the "=" lines carry
        // address, port and TXT.
        if (line.starts_with("=;")) resolved += line + "\n";
    }
    return resolved;
}

// Inside the namespace: what went wrong, or nothing.
std::string browser_sees_the_service_until_it_is_withdrawn() {
    auto advertisement =
        remote_mdns_advertise(RemoteApp::Norv, announced_port, avahi_mdns_responder(Env::for_test()));
    if (!advertisement) return "advertise: " + advertisement.error();
    // The first label of the full name, up to the first dot, is what the browser prints in its
    // name field.
    const std::string instance = advertisement->full_name().substr(0, advertisement->full_name().find('.'));
    std::string seen;
    // Each try runs a whole avahi-browse. `seen` lives outside the lambda so that the last output
    // serves both the error text and the field checks.
    if (!brund::test::wait_until([&] {
            seen = browse();
            return seen.find(instance) != std::string::npos;
        })) {
        return "the browser never saw " + instance + ": " + seen;
    }
    // =;interface;protocol;name;type;domain;host;address;port;txt
    const std::string line = seen.substr(seen.find("=;"), seen.find('\n') - seen.find("=;"));
    // Gathers each missing part, so one run reports them all. The semicolons around a part make it
    // match whole fields: port 47123 must directly follow address 10.77.0.1.
    std::string wrong;
    for (const std::string& part :
         {";" + instance + ";_brund-remote._tcp;local;", std::string(";10.77.0.1;47123;"),
          std::string("\"app=norv\""), std::string("\"v=1\"")}) {
        if (line.find(part) == std::string::npos) wrong += "no " + part + " in " + line + "; ";
    }

    // Moved into an optional so that reset() ends the advertisement here, while the daemon still
    // runs and can be asked again.
    std::optional<MdnsAdvertisement> withdrawn(std::move(*advertisement));
    withdrawn.reset();
    if (!brund::test::wait_until([&] { return browse().find(instance) == std::string::npos; }))
        wrong += "the service was still seen after its withdrawal; ";
    return wrong;
}

// The script starts the program in this mode as its last command, so the status returned here
// becomes the script's.
NORV_TEST_CHILD_MODE(mdns_in_namespace) {
    const std::string wrong = browser_sees_the_service_until_it_is_withdrawn();
    if (wrong.empty()) return 0;
    std::fprintf(stderr, "%s\n", wrong.c_str());
    return 1;
}

TEST(MdnsNamespace, ABrowserInAPrivateNetworkNamespaceSeesTheServiceUntilItIsWithdrawn) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    for (const char* program : {"/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse", "/usr/bin/dbus-daemon"}) {
        if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    }
    brund::test::TempDir dir;
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the shell reads them.
    std::ofstream(dir.path() / "bus.conf") << replaced(bus_config, "@DIR@", dir.path().string());
    std::ofstream(dir.path() / "avahi.conf") << daemon_config;
    std::ofstream(dir.path() / "namespace.sh") << namespace_script;
    // Resolved in this process, because inside the script /proc/self/exe would name another
    // program.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    brund::test::ProgramOptions options;
    options.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    for (const char* kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "HOME", "TMPDIR"}) {
        // A variable that is not set is left out, not passed on empty.
        if (const char* value = std::getenv(kept))
            options.environment.push_back(std::string(kept) + "=" + value);
    }
    // --net gives a network with nothing but a loopback that is down; --mount keeps the script's
    // tmpfs on /run/avahi-daemon out of the machine's own mounts. The script takes the folder as
    // $1 and runs what remains, this program.
    auto ran = brund::test::run_program({"unshare", "--net", "--mount", "sh",
                                         (dir.path() / "namespace.sh").string(), dir.path().string(), self},
                                        options);
    EXPECT_TRUE(ran.has_value()) << ran.error();
}

}  // namespace
}  // namespace brund::remote
