// What the benchmarks of whole programs on a desktop share: a desktop of
// their own (Xvfb and a private session bus), folders of their own with a
// meeting database of sample meetings written through the storage library,
// the programs started in them, and the memory of a process tree.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-support/time.h"
#include "brund-test/desktop_session.h"
#include "brund-test/temp_dir.h"
#include "norv-core/records.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_meetings.h"
#include "sample_meetings.h"

namespace norv::bench {

namespace fs = std::filesystem;

// A sample meeting as the database gets it: the id and the media folder are its own.
inline Meeting seeded_meeting(int i) {
    Meeting m = sample_meeting(i);
    m.id.reset();
    m.recording_path.reset();
    return m;
}

// The desktop, made once for the whole benchmark program.
inline brund::test::DesktopSession& desktop() {
    static brund::test::TempDir folder;
    static brund::test::DesktopSession session(folder.path());
    return session;
}

// A home of its own for the started programs: the folders norv reads, and
// its meeting database holding `meetings` seeded meetings.
class ProgramHome {
public:
    explicit ProgramHome(int meetings = meeting_count) {
        fs::create_directories(data());
        auto db = open_database_with_backups((data() / "norv.sqlite").string());
        if (!db) throw std::runtime_error("database: " + db.error().message());
        for (int i = 0; i < meetings; ++i) {
            if (auto added = insert_meeting(*db, seeded_meeting(i)); !added)
                throw std::runtime_error("seeding: " + added.error().message());
        }
        // A user past onboarding: a fresh one gets the onboarding window, not the main one.
        fs::create_directories(dir_ / "config");
        std::ofstream(dir_ / "config" / "settings.json") << "{\"hasCompletedOnboarding\": true}";
    }

    fs::path data() const { return dir_ / "data"; }
    fs::path log_file() const { return data() / "logs" / "norv.log"; }

    std::vector<std::string> environment() const {
        return {
            "PATH=/usr/bin:/bin",
            "HOME=" + (dir_ / "home").string(),
            "XDG_DATA_HOME=" + (dir_ / "xdg-data").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "xdg-config").string(),
            "XDG_CACHE_HOME=" + (dir_ / "xdg-cache").string(),
            "XDG_RUNTIME_DIR=" + runtime().string(),
            "NORV_DATA_DIR=" + data().string(),
            "NORV_CONFIG_DIR=" + (dir_ / "config").string(),
            "BRUND_CONTAINER_DIR=" + (dir_ / "container").string(),
            "NORV_SECRET_STORE=memory",
            "BRUND_HERMETIC=1",
            "DISPLAY=" + desktop().display.name(),
            "GDK_BACKEND=x11",
            "DBUS_SESSION_BUS_ADDRESS=" + desktop().bus.address(),
        };
    }

    // `program` started in this home, its standard output a pipe.
    brund::Child start(const std::string& program) const {
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        brund::SpawnOptions options;
        options.program = program;
        options.environment = environment();
        options.output = brund::Stdio::pipe();
        options.error_output = brund::Stdio::null();
        options.death_signal = SIGKILL;
        auto child = brund::spawn(options);
        if (!child) throw std::runtime_error(program + ": " + child.error().message());
        return std::move(*child);
    }

private:
    fs::path runtime() const { return dir_ / "runtime"; }

    brund::test::TempDir dir_;
};

// The first line of `child`'s standard output that starts with "handled ".
inline std::string handled_line(brund::Child& child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::string line = brund::test::read_line(child.output().get(), left);
        if (line.starts_with("handled ")) return line;
    }
}

// /proc/<pid>/<name>, built by appending: GCC 12 at -O3 reports a false
// overlap (-Wrestrict) in "literal" + std::string.
inline std::string proc_file(pid_t pid, std::string_view name) {
    std::string path = "/proc/";
    path += std::to_string(pid);
    path += '/';
    path += name;
    return path;
}

// The memory of one process from its smaps_rollup, in bytes (0 once it is
// gone or cannot be read). PSS shares each page among the processes mapping
// it, also processes outside the tree (another WebKit program on the machine
// lowers it); RSS counts shared pages whole and USS only the private ones,
// so the two bound what the tree would hold alone.
struct ProcessMemory {
    std::uint64_t pss = 0;
    std::uint64_t rss = 0;
    std::uint64_t uss = 0;
};

inline ProcessMemory memory_of(pid_t pid) {
    ProcessMemory memory;
    std::ifstream in(proc_file(pid, "smaps_rollup"));
    std::string key;
    while (in >> key) {
        std::uint64_t kib = 0;
        if (key == "Pss:" || key == "Rss:" || key == "Private_Clean:" || key == "Private_Dirty:") in >> kib;
        if (key == "Pss:") memory.pss = kib * 1024;
        if (key == "Rss:") memory.rss = kib * 1024;
        if (key == "Private_Clean:" || key == "Private_Dirty:") memory.uss += kib * 1024;
        std::string rest;
        std::getline(in, rest);
    }
    return memory;
}

inline std::string comm_of(pid_t pid) {
    std::ifstream in(proc_file(pid, "comm"));
    std::string name;
    std::getline(in, name);
    return name;
}

// The parent of every process now running.
inline std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> parent;
    DIR* proc = ::opendir("/proc");
    if (!proc) return parent;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream in(proc_file(static_cast<pid_t>(pid), "stat"));
        std::string stat;
        std::getline(in, stat);
        // The name in parentheses may hold spaces: the fields follow its last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        parent[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
    }
    ::closedir(proc);
    return parent;
}

// `root` and every process below it.
inline std::vector<pid_t> process_tree(pid_t root) {
    const auto parent = parents();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parent) {
            if (ppid == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

// The PSS of a process tree by the processes' kind, and the tree's RSS and USS.
struct TreeMemory {
    std::uint64_t program = 0;  // the root
    std::uint64_t web = 0;      // WebKitWebProcess
    std::uint64_t network = 0;  // WebKitNetworkProcess
    std::uint64_t other = 0;    // anything else below the root
    std::uint64_t rss = 0;
    std::uint64_t uss = 0;
    int web_processes = 0;
    std::uint64_t total() const { return program + web + network + other; }
};

inline TreeMemory tree_memory(pid_t root) {
    TreeMemory memory;
    for (const pid_t pid : process_tree(root)) {
        const ProcessMemory own = memory_of(pid);
        memory.rss += own.rss;
        memory.uss += own.uss;
        // comm holds at most 15 characters.
        const std::string name = comm_of(pid);
        if (pid == root) {
            memory.program += own.pss;
        } else if (name.starts_with("WebKitWebProces")) {
            memory.web += own.pss;
            ++memory.web_processes;
        } else if (name.starts_with("WebKitNetworkPr")) {
            memory.network += own.pss;
        } else {
            memory.other += own.pss;
        }
    }
    return memory;
}

// WebKit processes running outside `root`'s tree: those share library pages
// with it and lower its PSS.
inline int foreign_webkit_processes(pid_t root) {
    const auto tree = process_tree(root);
    int count = 0;
    for (const auto& [pid, ppid] : parents()) {
        const std::string name = comm_of(pid);
        if (!name.starts_with("WebKit")) continue;
        if (std::ranges::find(tree, pid) == tree.end()) ++count;
    }
    return count;
}

// Asks `child` to end and reaps it (one that does not end in time is
// killed), then waits for the processes it had started to go too, so the
// next start has the machine to itself.
inline void stop(brund::Child& child) {
    const auto tree = process_tree(child.pid());
    (void)child.kill(SIGTERM);
    auto ended = child.wait_for(std::chrono::seconds(10));
    if (!ended || !*ended) {
        (void)child.kill(SIGKILL);
        (void)child.wait();
    }
    (void)brund::test::wait_until(
        [&] {
            for (std::size_t i = 1; i < tree.size(); ++i) {
                if (::kill(tree[i], 0) == 0) return false;
            }
            return true;
        },
        std::chrono::seconds(10));
}

}  // namespace norv::bench
