// The updater component's page commands "download_and_install", "download"
// and "install": they act on an update that the component's "check" kept
// for the page (UpdateResources), report the download on a page channel, and
// keep downloaded packages in the page's resource table between "download"
// and "install".
// The window shell calls updater_page_command for each invocation.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/runtime.h"
#include "norv-app/lifecycle/check_command.h"
#include "norv-app/lifecycle/page_resources.h"
#include "norv-app/lifecycle/update_check.h"
#include "norv-app/lifecycle/update_download.h"
#include "norv-app/lifecycle/update_package.h"
#include "norv-app/lifecycle/updater_error.h"
#include "norv-core/command_args.h"

namespace norv::updater {

// One verified package kept for a page.
struct DownloadedBytes {
    std::shared_ptr<const UpdatePackage> package;
};

struct TransferEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Finished;
    std::optional<std::uint64_t> content_length{};  // Started
    std::uint64_t chunk_length = 0;                 // Progress
};

// {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}} or {"event":"Finished"}.
std::string transfer_event_json(const TransferEvent& event);

// A channel the page handed to a call; the shell sends each message to it.
class PageChannel {
public:
    virtual ~PageChannel() = default;
    // The shell's reason when the message could not be sent. Any thread.
    virtual std::expected<void, std::string> send(std::string_view json) = 0;
};

// What the commands use of the updater component; empty parts are the
// updater's own (download_spec, download_setup and updater_install on the
// stored update).
struct UpdaterCommandParts {
    std::function<DownloadSpec(const std::shared_ptr<const Update>&)> download_spec{};
    std::optional<DownloadSetup> setup{};
    // The installation; blocking, run on the blocking pool.
    std::function<std::expected<void, UpdaterError>(std::shared_ptr<const Update>, std::string_view bytes)>
        install{};
};

struct PageCall {
    std::string command;
    InvocationPayload payload;
    // The page's channel with the id an argument names ("onEvent"), if any.
    std::function<std::shared_ptr<PageChannel>(std::uint32_t)> channel;
};

// The result as JSON text, or the rejection of the call as JSON text (the
// error's text as a JSON string). Unknown commands are rejected too.
// `updates` and `resources` are the calling page's and must outlive the task.
using PageReply = std::expected<std::string, std::string>;

brund::Task<PageReply> updater_page_command(UpdaterCommandParts parts, UpdateResources& updates,
                                            PageResources& resources, PageCall call);

}  // namespace norv::updater
