// Fetching the package of an offered update over HTTPS and checking it
// against the release's signature before anyone may install it.
//
// The body goes to an UpdatePackage (a private unnamed file, not memory) as
// it arrives, and no more than max_bytes of it: an endpoint that announces or
// sends more, or sends more than it announced, is refused, so a broken or
// hostile server can neither fill the memory nor the disk. Server
// certificates and host names are verified on every request.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-app/lifecycle/update_check.h"
#include "norv-app/lifecycle/update_package.h"
#include "norv-app/lifecycle/updater_error.h"

namespace norv::updater {

// The most an update package may have (1 GiB): several times any release of
// the program, and still a size no disk or memory misses.
inline constexpr std::uint64_t max_update_package_bytes = 1ull << 30;

inline constexpr std::string_view updater_user_agent = "vessa-plugin-updater/2.13.2";

// What the download reads of an offered update and of the updater
// configuration.
struct DownloadSpec {
    std::string download_url{};
    std::string signature{};  // the minisign signature file, Base64
    std::vector<std::pair<std::string, std::string>> headers{};
    std::optional<std::chrono::milliseconds> timeout{};
    std::optional<std::string> proxy{};
    bool no_proxy = false;
    std::string version{};  // as the endpoint announced it
    std::string pubkey{};   // the minisign public-key file, Base64
    bool require_signed_version = false;
};

struct DownloadSetup {
    // Proxy variables, and the folders the package's file may go to.
    brund::Env env;
    // Authorities trusted instead of the system's; only tests set it.
    std::filesystem::path trusted_ca_file{};
    std::uint64_t max_bytes = max_update_package_bytes;
};

// Called once per piece of the body, with its length and the announced total.
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;
// Called once when the whole body has arrived, before the signature check.
using FinishCallback = std::function<void()>;

// The announced total of a Content-Length value: visible ASCII only, an
// optional '+', then decimal digits that fit 64 bits; otherwise none.
std::optional<std::uint64_t> announced_total(std::optional<std::string_view> content_length);

// Fetches and verifies the package. The transfer and the check run on the
// runtime's blocking pool; the callbacks are called there, one after the
// other, and no longer once the awaiting task has gone. Dropping or
// cancelling the awaiting task ends the transfer; nothing is left behind.
brund::Task<std::expected<UpdatePackage, UpdaterError>> update_download(DownloadSpec spec,
                                                                        DownloadSetup setup,
                                                                        ChunkCallback on_chunk,
                                                                        FinishCallback on_finish);

// What the download of `update` reads: its address, signature, headers, time
// limit and proxy, the announced version and the configuration's key; and
// its environment and test authorities.
DownloadSpec download_spec(const Update& update);
DownloadSetup download_setup(const Update& update);

// update_download(download_spec(update), download_setup(update), ...).
brund::Task<std::expected<UpdatePackage, UpdaterError>> update_download(const Update& update,
                                                                        ChunkCallback on_chunk,
                                                                        FinishCallback on_finish);

}  // namespace norv::updater
