// The listener on a computer without IPv6: this program runs again with a
// seccomp filter that refuses every IPv6 socket as a kernel without IPv6
// does (EAFNOSUPPORT), and that child binds 0.0.0.0 and takes an IPv4
// connection.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "brund-remote/companion_state.h"
#include "brund-remote/listener.h"
#include "brund-support/unique_fd.h"
#include "brund-test/child_process.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace brund::remote::ipv4_only {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;

// socket(AF_INET6, ...) fails with EAFNOSUPPORT in every thread; all else
// is allowed.
bool refuse_ipv6_sockets() {
    // The two numbers of a jump say how many instructions to skip when it matches and when it does
    // not. Another architecture is allowed at once, since its call numbers differ. A call other
    // than socket skips 3 to the final ALLOW; socket with AF_INET6 falls through to the error, and
    // any other family skips 1 to ALLOW.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The kernel takes a filter from an unprivileged process only after this flag is set.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    // TSYNC puts the filter on the threads that already run; later ones inherit it. A thread that
    // cannot follow makes the call return its positive id, so only 0 is success. The filter cannot
    // be taken off again, hence the child process.
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// The inner run: what went wrong, or nothing.
std::string listener_without_ipv6() {
    if (!refuse_ipv6_sockets()) return "seccomp refused the filter";
    // Proves that the filter works; without this check a normal IPv6 socket could let the rest run
    // untested.
    if (::socket(AF_INET6, SOCK_STREAM, 0) >= 0) return "an IPv6 socket was still made";

    brund::test::TempDir dir;
    auto runtime = brund::test::start_runtime(2, 2);
    std::mutex mutex;
    std::vector<std::string> infos;
    // Collects the Info lines; the lock is there because the listener may log from a runtime
    // thread.
    const Env env = Env::for_test().with_log_sink([&](const LogEvent& event) {
        std::lock_guard lock(mutex);
        if (event.level == LogLevel::Info) infos.push_back(event.message);
    });
    CompanionLoadOptions options;
    options.companion_folder = dir.path() / "companion";
    options.remote_folder = dir.path() / "remote";
    options.clock = [] { return std::int64_t{1767000000}; };
    // A key store that finds nothing and accepts each write and removal without keeping anything.
    options.store = {
        [](std::string_view) -> std::expected<std::optional<std::string>, std::string> {
            return std::optional<std::string>();
        },
        [](std::string_view, std::string_view) -> std::expected<void, std::string> { return {}; },
        [](std::string_view) -> std::expected<void, std::string> { return {}; }};
    auto host = CompanionState::load(env, std::move(options));
    if (!host) return "load: " + host.error();
    auto on_end = std::make_shared<const SessionEnd>([](SessionResult) {});

    auto bound = runtime->block_on(listener_bind(env, tcp::endpoint(asio::ip::address_v4::any(), 0), *host,
                                                 on_end, false, MdnsResponderStart{}));
    if (!bound) return "bind: " + bound.error().message();
    // From here on faults are gathered, so one run reports them all; the returns above are for
    // steps without which nothing more can be tested.
    std::string wrong;
    if (!bound->local_address().address().is_v4()) wrong += "the listener is not on IPv4; ";
    {
        std::lock_guard lock(mutex);
        const std::vector<std::string> expected{
            "companion listener: no IPv6 (Address family not supported by protocol), IPv4 only"};
        // The list must match exactly, so a missing, repeated or additional Info line is a fault
        // too.
        if (infos != expected) {
            wrong += "info lines:";
            for (const auto& line : infos) wrong += " [" + line + "]";
            wrong += "; ";
        }
    }

    // A phone on the loopback reaches it.
    UniqueFd phone(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    to.sin_port = htons(bound->local_address().port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect succeeds as soon as the kernel has queued the connection, so the wait for
    // connections_open is what shows that the listener took it.
    if (::connect(phone.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        wrong += "no connection over the loopback; ";
    } else if (!brund::test::wait_until([&] { return bound->connections_open() == 1; })) {
        wrong += "the connection was not admitted; ";
    }
    *bound = ListenerHandle();  // stops it and ends the connection
    // The listener is released first, while the runtime it works on is still running.
    runtime->shutdown();
    return wrong;
}

// Runs in the child process: exit code 0 means that nothing was wrong, otherwise the reasons go to
// stderr and the code is 1.
NORV_TEST_CHILD_MODE(listener_without_ipv6) {
    const std::string wrong = listener_without_ipv6();
    if (wrong.empty()) return 0;
    std::fprintf(stderr, "%s\n", wrong.c_str());
    return 1;
}

TEST(ListenerIpv4Only, InAProcessWithoutIpv6SocketsBindsIpv4AndSaysSo) {
    // The name must be that of the child mode above.
    auto ran = brund::test::run_child("listener_without_ipv6");
    EXPECT_TRUE(ran.has_value()) << ran.error();
}

}  // namespace
}  // namespace brund::remote::ipv4_only
