#include "norv-app/lifecycle/updater_commands.h"

#include <fmt/format.h>

#include <atomic>

#include "brund-json/json.h"
#include "norv-app/lifecycle/update_install.h"

namespace norv::updater {

namespace {

using Kind = UpdaterError::Kind;
using Headers = std::vector<std::pair<std::string, std::string>>;

std::string rejection(std::string_view text) {
    std::string out;
    brund::json::append_quoted(out, text);
    return out;
}

std::expected<void, UpdaterError> check_header(std::string_view name, std::string_view value) {
    if (!valid_header_name(name)) return std::unexpected(UpdaterError::of(Kind::BadHeaderName));
    if (!valid_header_value(value)) return std::unexpected(UpdaterError::of(Kind::BadHeaderValue));
    return {};
}

// The update the check kept for the page under `rid`.
std::shared_ptr<const Update> kept_update(const UpdateResources& updates, PageResources::Rid rid) {
    auto update = updates.get(rid);
    if (!update) return nullptr;
    return std::make_shared<const Update>(std::move(*update));
}

// The arguments of "download" and "download_and_install", in their order.
struct DownloadArguments {
    PageResources::Rid rid = 0;
    std::shared_ptr<PageChannel> channel;
    std::optional<Headers> headers;
    std::optional<std::uint64_t> timeout;
};

std::expected<DownloadArguments, ArgumentError> decode_download(const PageCall& call, bool with_restart) {
    auto request = [&](std::string_view key) { return ArgumentRequest{call.command, key, call.payload}; };
    DownloadArguments out;
    auto rid = arg_u32(request("rid"));
    if (!rid) return std::unexpected(std::move(rid.error()));
    out.rid = *rid;
    auto channel_id = arg_u32(request("onEvent"));
    if (!channel_id) return std::unexpected(std::move(channel_id.error()));
    out.channel = call.channel ? call.channel(*channel_id) : nullptr;
    if (!out.channel)
        return std::unexpected(ArgumentError{fmt::format(
            "invalid args `onEvent` for command `{}`: no channel {}", call.command, *channel_id)});
    auto headers = arg_value_list(request("headers"));
    if (!headers) return std::unexpected(std::move(headers.error()));
    out.headers = std::move(*headers);
    auto timeout = arg_opt_number(request("timeout"));
    if (!timeout) return std::unexpected(std::move(timeout.error()));
    out.timeout = *timeout;
    if (with_restart) {
        // Taken and of no effect here: nothing restarts after an installation.
        auto restart = arg_opt_bool(request("restartAfterInstall"));
        if (!restart) return std::unexpected(std::move(restart.error()));
    }
    return out;
}

void send(const std::shared_ptr<PageChannel>& channel, const TransferEvent& event) {
    // A page that cannot be reached does not stop the download.
    (void)channel->send(transfer_event_json(event));
}

brund::Task<std::expected<void, UpdaterError>> install_blocking(
    const UpdaterCommandParts& parts, std::shared_ptr<const Update> update,
    std::shared_ptr<const UpdatePackage> package) {
    auto job = [install = parts.install, update, package]() {
        return install ? install(update, package->bytes()) : updater_install(*update, package->bytes());
    };
    auto done = co_await brund::spawn_blocking(std::move(job));
    if (!done) co_return std::unexpected(UpdaterError::of(Kind::FileSystem, done.error().description()));
    co_return std::move(*done);
}

brund::Task<PageReply> download_command(const UpdaterCommandParts& parts, const UpdateResources& updates,
                                        PageResources& resources, const PageCall& call, bool install) {
    auto arguments = decode_download(call, install);
    if (!arguments) co_return std::unexpected(rejection(arguments.error().text));
    const auto update = kept_update(updates, arguments->rid);
    if (!update)
        co_return std::unexpected(rejection(UpdaterError::invalid_resource(arguments->rid).message()));

    // The stored update stays as it is; this call changes only its own copy.
    DownloadSpec spec = parts.download_spec ? parts.download_spec(update) : download_spec(*update);
    if (arguments->headers) {
        for (const auto& [name, value] : *arguments->headers) {
            if (auto valid = check_header(name, value); !valid)
                co_return std::unexpected(rejection(valid.error().message()));
        }
        spec.headers = std::move(*arguments->headers);
    }
    if (arguments->timeout) spec.timeout = std::chrono::milliseconds(*arguments->timeout);

    auto channel = arguments->channel;
    auto started = std::make_shared<std::atomic<bool>>(false);
    ChunkCallback on_chunk = [channel, started](std::uint64_t length, std::optional<std::uint64_t> total) {
        if (!started->exchange(true))
            send(channel, {.kind = TransferEvent::Kind::Started, .content_length = total});
        send(channel, {.kind = TransferEvent::Kind::Progress, .chunk_length = length});
    };
    FinishCallback on_finish = [channel] { send(channel, {.kind = TransferEvent::Kind::Finished}); };
    DownloadSetup setup = parts.setup ? *parts.setup : download_setup(*update);
    auto package = co_await update_download(std::move(spec), std::move(setup), std::move(on_chunk),
                                            std::move(on_finish));
    if (!package) co_return std::unexpected(rejection(package.error().message()));
    auto kept = std::make_shared<const UpdatePackage>(std::move(*package));

    if (!install) {
        const auto rid =
            resources.add(std::make_shared<const DownloadedBytes>(DownloadedBytes{std::move(kept)}));
        co_return std::to_string(rid);
    }
    auto installed = co_await install_blocking(parts, update, kept);
    if (!installed) co_return std::unexpected(rejection(installed.error().message()));
    co_return std::string("null");
}

brund::Task<PageReply> install_command(const UpdaterCommandParts& parts, const UpdateResources& updates,
                                       PageResources& resources, const PageCall& call) {
    auto request = [&](std::string_view key) { return ArgumentRequest{call.command, key, call.payload}; };
    auto update_rid = arg_u32(request("updateRid"));
    if (!update_rid) co_return std::unexpected(rejection(update_rid.error().text));
    auto bytes_rid = arg_u32(request("bytesRid"));
    if (!bytes_rid) co_return std::unexpected(rejection(bytes_rid.error().text));
    auto restart = arg_opt_bool(request("restartAfterInstall"));
    if (!restart) co_return std::unexpected(rejection(restart.error().text));

    const auto update = kept_update(updates, *update_rid);
    if (!update) co_return std::unexpected(rejection(UpdaterError::invalid_resource(*update_rid).message()));
    const auto bytes = resources.find<DownloadedBytes>(*bytes_rid);
    if (!bytes) co_return std::unexpected(rejection(UpdaterError::invalid_resource(*bytes_rid).message()));

    auto installed = co_await install_blocking(parts, update, bytes->package);
    if (!installed) co_return std::unexpected(rejection(installed.error().message()));
    resources.remove(*bytes_rid);
    co_return std::string("null");
}

}  // namespace

std::string transfer_event_json(const TransferEvent& event) {
    switch (event.kind) {
        case TransferEvent::Kind::Started:
            return event.content_length
                       ? fmt::format(R"({{"event":"Started","data":{{"contentLength":{}}}}})",
                                     *event.content_length)
                       : std::string(R"({"event":"Started","data":{"contentLength":null}})");
        case TransferEvent::Kind::Progress:
            return fmt::format(R"({{"event":"Progress","data":{{"chunkLength":{}}}}})", event.chunk_length);
        case TransferEvent::Kind::Finished:
            break;
    }
    return R"({"event":"Finished"})";
}

brund::Task<PageReply> updater_page_command(UpdaterCommandParts parts, UpdateResources& updates,
                                            PageResources& resources, PageCall call) {
    if (call.command == "download_and_install")
        co_return co_await download_command(parts, updates, resources, call, true);
    if (call.command == "download")
        co_return co_await download_command(parts, updates, resources, call, false);
    if (call.command == "install") co_return co_await install_command(parts, updates, resources, call);
    co_return std::unexpected(rejection(fmt::format("command {} not found", call.command)));
}

}  // namespace norv::updater
