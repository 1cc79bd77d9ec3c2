/*
 * Downloads an update package on a blocking thread and hands it out only after its signature has
 * been verified. The coroutine packs the specification, the setup and the callbacks into a job and
 * waits for it; a shared flag carries cancellation from the coroutine to the running transfer. The
 * announced length and the bytes received are both held against the size limit, so a missing or
 * wrong length does not get round it.
 */
#include "norv-app/lifecycle/update_download.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "brund-http/client.h"
#include "norv-app/lifecycle/update_signature.h"

namespace norv::updater {

namespace {

using Kind = UpdaterError::Kind;

// HTTP header names ignore case. Only ASCII letters are folded, so the locale has no influence.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::vector<std::string> header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::string> lines;
    bool accept = false;
    for (const auto& [name, value] : headers) {
        accept = accept || same_name(name, "Accept");
        lines.push_back(name + ": " + value);
    }
    if (!accept) lines.emplace_back("Accept: application/octet-stream");
    return lines;
}

// Ends a running transfer when the task that awaits it goes.
struct CancelOnDrop {
    // Shared with the job, which may still be running when the coroutine is destroyed. After a
    // normal end the flag is set as well, but by then the job has finished.
    std::shared_ptr<std::atomic<bool>> flag;
    ~CancelOnDrop() { flag->store(true); }
};

UpdaterError http_error(std::string text) {
    return UpdaterError::of(Kind::HttpClient, std::move(text));
}

// Runs from start to end on the calling thread, and so do the callbacks it invokes itself.
// on_finish comes after the last byte but before the signature check, so it does not mean that the
// package was accepted.
std::expected<UpdatePackage, UpdaterError> download_and_verify(
    const DownloadSpec& spec, const DownloadSetup& setup, const ChunkCallback& on_chunk,
    const FinishCallback& on_finish, const std::shared_ptr<std::atomic<bool>>& gone) {
    brund::http::ClientOptions options;
    options.user_agent = std::string(updater_user_agent);
    options.trusted_ca_file = setup.trusted_ca_file;
    if (!spec.no_proxy)
        options.proxy = spec.proxy ? brund::http::proxy_for_all(*spec.proxy)
                                   : brund::http::proxy_from_environment(setup.env);
    options.cancelled = [gone] { return gone->load(); };
    auto client = brund::http::Client::create(std::move(options));
    if (!client) return std::unexpected(http_error(client.error().text));

    // Created before the request is sent, so a folder that cannot be used is reported without
    // downloading anything.
    auto package = UpdatePackage::create(UpdatePackage::folders_for(setup.env));
    if (!package) return std::unexpected(UpdaterError::of(Kind::FileSystem, package.error().display_text()));

    brund::http::Request request;
    request.url = spec.download_url;
    request.headers = header_lines(spec.headers);
    request.timeout = spec.timeout;

    long status = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    // Keeps the reason when a callback stops the transfer itself. It is looked at before the
    // response, where the same stop could appear only as a general client error.
    std::optional<UpdaterError> refused;
    const auto on_head = [&](const brund::http::ResponseHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        total = announced_total(head.header("content-length"));
        // Refuses an oversized update before its body is read. Without a usable length `total` is
        // empty, and only the running count in on_body limits the size.
        if (total && *total > setup.max_bytes) {
            refused = http_error(
                fmt::format("the update of {} bytes is larger than the {} bytes an update may have", *total,
                            setup.max_bytes));
            return false;
        }
        return true;
    };
    const auto on_body = [&](std::string_view piece) {
        if (gone->load()) return false;
        received += piece.size();
        if (received > setup.max_bytes) {
            refused = http_error(
                fmt::format("the update is larger than the {} bytes an update may have", setup.max_bytes));
            return false;
        }
        // If 100 bytes were announced and pieces of 60 and 50 arrive, 110 exceeds 100 and the
        // second piece is refused before it is reported or stored.
        if (total && received > *total) {
            refused = http_error(fmt::format("the server sent more than the {} bytes it announced", *total));
            return false;
        }
        if (on_chunk) on_chunk(piece.size(), total);
        if (auto appended = package->append(piece); !appended) {
            refused = UpdaterError::of(Kind::FileSystem, appended.error().display_text());
            return false;
        }
        return true;
    };
    auto response = client->get(request, on_head, on_body);
    if (refused) return std::unexpected(std::move(*refused));
    if (!response) return std::unexpected(http_error(response.error().text));
    if (status < 200 || status > 299) return std::unexpected(UpdaterError::download_failed(status));
    // Catches a cancellation that came after the last piece, when on_body no longer runs.
    if (gone->load()) return std::unexpected(http_error("the download was cancelled"));
    if (on_finish) on_finish();

    // complete() has to come before data(), because the signature is checked over the finished
    // package.
    if (auto mapped = package->complete(); !mapped)
        return std::unexpected(UpdaterError::of(Kind::FileSystem, mapped.error().display_text()));
    if (auto verified = verify_update_signature(package->data(), spec.signature, spec.pubkey, spec.version,
                                                spec.require_signed_version);
        !verified)
        return std::unexpected(std::move(verified.error()));
    return std::move(*package);
}

}  // namespace

// Accepts digits with one optional leading plus, so `+42` gives 42, while ` 42` and `4 2` give
// nothing because a space is below 0x21. An empty result means that the length is unknown, not
// that it is zero.
std::optional<std::uint64_t> announced_total(std::optional<std::string_view> content_length) {
    if (!content_length) return std::nullopt;
    std::string_view text = *content_length;
    for (const char c : text)
        if (c < 0x21 || c > 0x7e) return std::nullopt;
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX, but for a digit 6 the bound falls to
        // 1844674407370955160 and the text is rejected.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

DownloadSpec download_spec(const Update& update) {
    return {.download_url = update.download_url,
            .signature = update.signature,
            .headers = update.headers,
            .timeout = update.timeout,
            .proxy = update.proxy ? std::optional<std::string>(update.proxy->text) : std::nullopt,
            .no_proxy = update.no_proxy,
            .version = update.version,
            .pubkey = update.config.pubkey,
            .require_signed_version = update.config.require_signed_version};
}

// max_bytes is not set here, so the default from DownloadSetup applies.
DownloadSetup download_setup(const Update& update) {
    return {.env = update.env, .trusted_ca_file = update.trusted_ca_file};
}

// This overload is not a coroutine: `update` is read during the call, before the task is returned.
brund::Task<std::expected<UpdatePackage, UpdaterError>> update_download(const Update& update,
                                                                        ChunkCallback on_chunk,
                                                                        FinishCallback on_finish) {
    return update_download(download_spec(update), download_setup(update), std::move(on_chunk),
                           std::move(on_finish));
}

// The arguments are taken by value so that they live in the coroutine frame until they are moved
// into the job.
brund::Task<std::expected<UpdatePackage, UpdaterError>> update_download(DownloadSpec spec,
                                                                        DownloadSetup setup,
                                                                        ChunkCallback on_chunk,
                                                                        FinishCallback on_finish) {
    auto gone = std::make_shared<std::atomic<bool>>(false);
    CancelOnDrop guard{gone};
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    // The slot is connected only if the awaiting side supports cancellation, and a handler may be
    // assigned only then. The handler merely sets the flag; the transfer stops when it next looks
    // at it.
    if (state.slot().is_connected())
        state.slot().assign([gone](asio::cancellation_type) { gone->store(true); });
    auto job = [spec = std::move(spec), setup = std::move(setup), on_chunk = std::move(on_chunk),
                on_finish = std::move(on_finish),
                gone]() { return download_and_verify(spec, setup, on_chunk, on_finish, gone); };
    auto done = co_await brund::spawn_blocking(std::move(job));
    if (state.slot().is_connected()) state.slot().clear();
    // The outer result tells whether the job could be run, the inner one how the download went.
    if (!done) co_return std::unexpected(http_error(done.error().description()));
    co_return std::move(*done);
}

}  // namespace norv::updater
