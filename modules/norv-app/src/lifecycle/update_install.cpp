#include "norv-app/lifecycle/update_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <system_error>

#include "brund-support/fd_io.h"
#include "brund-support/io_error.h"
#include "brund-support/spawn.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"

namespace norv::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

UpdaterError os_error(int code) {
    return UpdaterError::of(Kind::FileSystem, brund::IoError::from_errno(code).display_text());
}
UpdaterError os_error(const brund::IoError& error) {
    return UpdaterError::of(Kind::FileSystem, error.display_text());
}

void log(const Installer& installer, brund::LogLevel level, std::string message) {
    brund::LogEvent event;
    event.level = level;
    event.message = std::move(message);
    installer.env.log(event);
}

// A path as a debug rendering writes it: in double quotes, with escapes.
std::string quoted(const fs::path& path) {
    return brund::debug_quoted(path.string());
}

bool is_deb(std::string_view bytes) {
    return bytes.size() > 20 && bytes.starts_with(std::string_view("!<arch>\ndebian-binary"));
}
bool is_rpm(std::string_view bytes) {
    return bytes.size() >= 97 && bytes.starts_with(std::string_view("\xED\xAB\xEE\xDB", 4));
}
bool is_gzip(std::string_view bytes) {
    return bytes.size() >= 3 && bytes.starts_with(std::string_view("\x1F\x8B\x08", 3));
}

// A new folder `prefix` + 6 random letters and digits inside `parent`,
// mode 0700 from its creation.
std::expected<fs::path, int> make_temp_dir(const fs::path& parent, std::string_view prefix) {
    constexpr std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::array<unsigned char, 6> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
            return std::unexpected(errno != 0 ? errno : EIO);
        std::string name(prefix);
        for (const unsigned char r : random) name += characters[r % characters.size()];
        const fs::path folder = parent / name;
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Removes the folder when it goes, unless kept.
struct FolderGuard {
    fs::path folder;
    bool keep = false;
    ~FolderGuard() {
        if (!keep && !folder.empty()) remove_folder(folder);
    }
};

// A file that must not exist yet, written whole and flushed, given `mode`
// only once it is complete.
std::expected<void, int> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    brund::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(errno);
    if (auto written = brund::write_all(fd.get(), bytes); !written)
        return std::unexpected(written.error().code);
    if (::fchmod(fd.get(), mode) != 0) return std::unexpected(errno);
    if (auto synced = brund::sync_file(fd.get()); !synced) return std::unexpected(synced.error().code);
    return {};
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_message(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "the archive could not be read";
}

// The first regular file of the gzip tar archive whose name ends in
// ".AppImage", written to `target` with `mode`. Links and folders of that
// name are passed over: only file content is taken from the archive.
std::expected<void, UpdaterError> unpack_appimage(std::string_view bytes, const fs::path& target,
                                                  mode_t mode) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return std::unexpected(UpdaterError::of(Kind::AppImageNotInArchive));
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected(UpdaterError::of(Kind::AppImageNotInArchive));
    while (true) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) break;
        if (status == ARCHIVE_RETRY || entry == nullptr) continue;
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
        if (fs::path(name).extension() != ".AppImage") continue;

        brund::UniqueFd fd(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return std::unexpected(os_error(errno));
        std::array<char, 1 << 16> buffer{};
        while (true) {
            const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0)
                return std::unexpected(UpdaterError::of(Kind::FileSystem, archive_message(reader.get())));
            if (auto written =
                    brund::write_all(fd.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                !written)
                return std::unexpected(os_error(written.error()));
        }
        if (::fchmod(fd.get(), mode) != 0) return std::unexpected(os_error(errno));
        if (auto synced = brund::sync_file(fd.get()); !synced)
            return std::unexpected(os_error(synced.error()));
        return {};
    }
    return std::unexpected(UpdaterError::of(Kind::AppImageNotInArchive));
}

std::expected<void, UpdaterError> install_appimage(const Installer& installer, const fs::path& extract_path,
                                                   std::string_view bytes) {
    struct stat app {};
    if (::stat(extract_path.c_str(), &app) != 0) return std::unexpected(os_error(errno));
    for (const fs::path& candidate : temp_dir_candidates(installer.env, extract_path)) {
        // A place that is not there (a cache folder never made) is not one
        // to try; one that refuses a folder ends the installation.
        std::error_code missing;
        if (!fs::is_directory(candidate, missing)) continue;
        auto made = make_temp_dir(candidate, "vessa_current_app");
        if (!made) return std::unexpected(os_error(made.error()));
        FolderGuard folder{*made};
        struct stat made_stat {};
        if (::stat(folder.folder.c_str(), &made_stat) != 0) return std::unexpected(os_error(errno));
        // Only a rename moves the running file away and back in one step,
        // and renames stay on one file system.
        if (made_stat.st_dev != app.st_dev) continue;
        if (::chmod(folder.folder.c_str(), 0700) != 0) return std::unexpected(os_error(errno));
        const fs::path backup = folder.folder / "current_app.AppImage";
        struct stat current {};
        if (::stat(extract_path.c_str(), &current) != 0) return std::unexpected(os_error(errno));
        const mode_t mode = current.st_mode & 07777;
        if (::rename(extract_path.c_str(), backup.c_str()) != 0) return std::unexpected(os_error(errno));
        if (installer.moved_aside) installer.moved_aside();

        std::expected<void, UpdaterError> placed;
        if (is_gzip(bytes)) {
            log(installer, brund::LogLevel::Debug, "extracting AppImage");
            placed = unpack_appimage(bytes, extract_path, mode);
        } else {
            log(installer, brund::LogLevel::Debug, "rewriting AppImage");
            if (auto written = write_new_file(extract_path, bytes, mode); !written)
                placed = std::unexpected(os_error(written.error()));
        }
        if (placed) return {};
        // The previous file goes back over whatever the failed step left.
        if (::rename(backup.c_str(), extract_path.c_str()) != 0) {
            folder.keep = true;
            return std::unexpected(UpdaterError::of(Kind::PreviousAppLeft, backup.string()));
        }
        return placed;
    }
    return std::unexpected(UpdaterError::of(Kind::TempDirElsewhere));
}

// The user's password, in one buffer that is never reallocated and is
// wiped when it goes.
class Password {
public:
    static constexpr std::size_t capacity = 4096;
    Password() { text_.reserve(capacity); }
    ~Password() { wipe(); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    std::string& text() { return text_; }
    void wipe() {
        ::explicit_bzero(text_.data(), text_.capacity());
        text_.clear();
    }

private:
    std::string text_;
};

brund::SpawnOptions tool(const Installer& installer, std::string_view name,
                         std::vector<std::string> arguments) {
    brund::SpawnOptions options;
    options.program = (installer.tools_folder / name).string();
    options.arguments = std::move(arguments);
    options.environment = installer.env.environment_entries();
    return options;
}

// What the dialog printed, when it ended with status 0.
bool ask_with(const Installer& installer, brund::SpawnOptions options, Password& password) {
    options.input = brund::Stdio::null();
    options.output = brund::Stdio::pipe();
    auto child = installer.env.spawn(options);
    if (!child) return false;
    std::string& text = password.text();
    std::array<char, 512> chunk{};
    while (true) {
        const ssize_t n = brund::read_some(child->output().get(), chunk.data(), chunk.size());
        if (n <= 0) break;
        const std::size_t room = Password::capacity - 1 - text.size();
        text.append(chunk.data(), std::min(room, static_cast<std::size_t>(n)));
    }
    ::explicit_bzero(chunk.data(), chunk.size());
    child->output().reset();
    auto status = child->wait();
    if (!status || !status->success()) {
        password.wipe();
        return false;
    }
    if (!brund::is_utf8(text)) {
        std::string valid = brund::to_valid_utf8(text);
        password.wipe();
        text.append(valid, 0, std::min(valid.size(), Password::capacity - 1));
        ::explicit_bzero(valid.data(), valid.capacity());
    }
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t end = text.size();
    while (end > 0 && blank(text[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && blank(text[start])) ++start;
    // In place, so no copy of the password is left behind.
    std::memmove(text.data(), text.data() + start, end - start);
    ::explicit_bzero(text.data() + (end - start), text.size() - (end - start));
    text.resize(end - start);
    return true;
}

bool ask_password(const Installer& installer, Password& password) {
    constexpr std::string_view prompt = "Enter your password to install the update:";
    if (ask_with(installer,
                 tool(installer, "zenity",
                      {"--password", "--title=Authentication Required", "--text=" + std::string(prompt)}),
                 password))
        return true;
    return ask_with(installer, tool(installer, "kdialog", {"--password", std::string(prompt)}), password);
}

enum class SudoOutcome { Installed, Refused };

std::expected<SudoOutcome, UpdaterError> sudo_with_password(const Installer& installer,
                                                            std::vector<std::string> command,
                                                            Password& password) {
    command.insert(command.begin(), "-S");
    auto options = tool(installer, "sudo", std::move(command));
    options.input = brund::Stdio::pipe();
    // What sudo and the package tool print goes nowhere, so neither can stall
    // on a full pipe while this waits for them.
    options.output = brund::Stdio::null();
    options.error_output = brund::Stdio::null();
    auto child = installer.env.spawn(options);
    if (!child) return std::unexpected(UpdaterError::of(Kind::FileSystem, child.error().message()));
    {
        brund::PipeSignalBlock no_pipe_signal;
        password.text().push_back('\n');
        auto written = brund::write_all(child->input().get(), password.text());
        password.wipe();
        child->input().reset();
        if (!written) return std::unexpected(os_error(written.error()));
    }
    auto status = child->wait();
    if (!status) return std::unexpected(os_error(status.error()));
    return status->success() ? SudoOutcome::Installed : SudoOutcome::Refused;
}

}  // namespace

std::vector<fs::path> temp_dir_candidates(const brund::Env& env, const fs::path& extract_path) {
    std::vector<fs::path> candidates;
    candidates.emplace_back(std::string(env.non_empty("TMPDIR").value_or("/tmp")));
    if (auto cache = env.non_empty("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute())
        candidates.emplace_back(std::string(*cache));
    else if (auto home = env.non_empty("HOME"))
        candidates.push_back(fs::path(std::string(*home)) / ".cache");
    candidates.push_back(extract_path.parent_path());
    return candidates;
}

std::expected<void, UpdaterError> updater_install(const Installer& installer, const fs::path& extract_path,
                                                  std::string_view bytes) {
    if (installer.package_kind == "deb") {
        if (is_deb(bytes)) return updater_install_linux(installer, extract_path, bytes, "dpkg", "-i", "deb");
        log(installer, brund::LogLevel::Warn, "update is not a valid deb package");
        return std::unexpected(UpdaterError::of(Kind::BadPackageFormat));
    }
    if (installer.package_kind == "rpm") {
        if (is_rpm(bytes)) return updater_install_linux(installer, extract_path, bytes, "rpm", "-U", "rpm");
        return std::unexpected(UpdaterError::of(Kind::BadPackageFormat));
    }
    return install_appimage(installer, extract_path, bytes);
}

std::expected<void, UpdaterError> updater_install(const Update& update, std::string_view bytes) {
    const Installer installer{.env = update.env,
                              .package_kind = std::string(package_kind_word(running_package_kind()))};
    return updater_install(installer, update.extract_path, bytes);
}

std::expected<void, UpdaterError> updater_install_linux(const Installer& installer,
                                                        const fs::path& extract_path, std::string_view bytes,
                                                        std::string_view program, std::string_view option,
                                                        std::string_view kind_word) {
    FolderGuard folder;
    fs::path package;
    for (const fs::path& candidate : temp_dir_candidates(installer.env, extract_path)) {
        auto made = make_temp_dir(candidate, fmt::format("vessa_{}_update", kind_word));
        if (!made) continue;
        const fs::path file = *made / fmt::format("package.{}", kind_word);
        // A folder of our own and a file that did not exist: nobody else can
        // swap the package between here and the root install.
        brund::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd || !brund::write_all(fd.get(), bytes) || !brund::sync_file(fd.get())) {
            remove_folder(*made);
            continue;
        }
        folder.folder = *made;
        package = file;
        break;
    }
    if (package.empty()) return std::unexpected(UpdaterError::of(Kind::NoTempDir));

    // The package tool by its absolute path, so that root runs the system's.
    const std::vector<std::string> command = {(installer.tools_folder / program).string(),
                                              std::string(option), package.string()};

    if (auto child = installer.env.spawn([&] {
            auto options = tool(installer, "pkexec", command);
            options.input = brund::Stdio::inherit();
            return options;
        }());
        child) {
        auto status = child->wait();
        if (status && status->success()) {
            log(installer, brund::LogLevel::Debug, fmt::format("installed {} with pkexec", quoted(package)));
            return {};
        }
    }

    {
        Password password;
        if (ask_password(installer, password)) {
            auto outcome = sudo_with_password(installer, command, password);
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            if (*outcome == SudoOutcome::Installed) {
                log(installer, brund::LogLevel::Debug,
                    fmt::format("installed {} with GUI sudo", quoted(package)));
                return {};
            }
        }
    }

    auto options = tool(installer, "sudo", command);
    options.input = brund::Stdio::inherit();
    auto child = installer.env.spawn(options);
    if (!child) return std::unexpected(UpdaterError::of(Kind::FileSystem, child.error().message()));
    auto status = child->wait();
    if (!status) return std::unexpected(os_error(status.error()));
    if (!status->success()) return std::unexpected(UpdaterError::of(Kind::PackageNotInstalled));
    log(installer, brund::LogLevel::Debug, fmt::format("installed {} with sudo", quoted(package)));
    return {};
}

}  // namespace norv::updater
