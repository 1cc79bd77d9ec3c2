// The call hand-off lookups and removal over any call id and any folder name
// in a temporary container: a path is built only from a valid id and lies
// directly in handoff/call; a removal takes nothing but the call's own entry,
// never what a link points at, and nothing at all when "handoff" or
// "handoff/call" is a link. The input is a flag byte (bit 0: handoff/call is
// a link, bit 1: handoff is), then a folder name to place in handoff/call,
// a newline, and the call id.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "brund-support/text.h"
#include "fuzz_check.h"
#include "fuzz_folder.h"
#include "norv-app/processing/call_handoff.h"

namespace fs = std::filesystem;

namespace {

bool exists_itself(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void make_file(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const std::string_view rest = norv::fuzz::as_text(data + 1, size - 1);
    const auto newline = rest.find('\n');
    const std::string_view folder_name =
        newline == std::string_view::npos ? std::string_view() : rest.substr(0, newline);
    const std::string call_id(newline == std::string_view::npos ? rest : rest.substr(newline + 1));

    const fs::path work = norv::fuzz::work_folder("call-handoff-fuzz");
    std::error_code ec;
    norv::fuzz::empty_work_folder(work);
    const fs::path container = work / "container";
    const fs::path precious = work / "precious";
    const fs::path elsewhere = work / "elsewhere";
    make_file(precious / "keep");
    // Whatever a linked part of the path points at holds calls of its own.
    make_file(elsewhere / "call" / "Call-A" / "manifest.json");
    make_file(elsewhere / "Call-A" / "manifest.json");
    const bool call_linked = flags & 1;
    const bool handoff_linked = flags & 2;
    const fs::path root = norv::call_handoff_root(container);
    if (handoff_linked) {
        fs::create_directories(container);
        fs::create_directory_symlink(elsewhere, container / "handoff");
    } else if (call_linked) {
        fs::create_directories(container / "handoff");
        fs::create_directory_symlink(elsewhere, root);
    } else {
        make_file(root / "Call-A" / "manifest.json");
        fs::create_directory_symlink(precious, root / "linked");
        const bool plain = !folder_name.empty() && folder_name != "." && folder_name != ".." &&
                           folder_name.size() < 256 &&
                           folder_name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
        if (plain) make_file(root / std::string(folder_name) / "manifest.json");
    }

    const auto dir = norv::call_handoff_dir(container, call_id);
    FUZZ_CHECK(dir.has_value() == norv::call_id_valid(call_id), call_id);
    if (dir) {
        FUZZ_CHECK(dir->parent_path() == root, dir->string());
        const std::string name = dir->filename().string();
        FUZZ_CHECK(norv::call_id_valid(name), name);
        FUZZ_CHECK(name.size() == call_id.size() && brund::equals_ignore_ascii_case(name, call_id), name);
    }
    if (norv::handoff_manifest_exists(container, call_id))
        FUZZ_CHECK(norv::call_handoff_find(container, call_id), call_id);
    const fs::path recordings = work / "recordings";
    FUZZ_CHECK(norv::call_media_folder(recordings, call_id).parent_path() == recordings, call_id);

    const auto removed = norv::call_handoff_remove(container, call_id);
    FUZZ_CHECK(exists_itself(precious / "keep"), "the link's target went");
    FUZZ_CHECK(exists_itself(elsewhere / "call" / "Call-A" / "manifest.json") &&
                   exists_itself(elsewhere / "Call-A" / "manifest.json"),
               "removed through a linked hand-off folder");
    if (handoff_linked || call_linked) {
        FUZZ_CHECK(!removed || (dir && !exists_itself(*dir)), "a removal through a link reported done");
    } else if (removed && dir) {
        FUZZ_CHECK(!exists_itself(*dir), "reported removed, still there: " + dir->string());
    }
    if (!dir) FUZZ_CHECK(!removed, "an invalid id removed");
    return 0;
}
