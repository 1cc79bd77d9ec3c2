/*
 * Converts a range of samples into a multipart/form-data body in a temporary file and posts that
 * file over HTTP, with a few retries. prepare_upload_body does the writing on the blocking pool
 * and yields a ScratchFile; multipart_upload then gets only the path, so the caller keeps the
 * ScratchFile alive until the upload has ended and passes the same boundary to both. A body in use
 * is marked twice, by a shared flock and by an entry in UploadBodies, and the sweep deletes only
 * upload files that carry neither mark.
 */
#include "norv-asr/cloud_upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>

#include "brund-support/fd_io.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "norv-asr/temp_files.h"
#include "norv-asr/wav_input.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t write_buffer = 1 << 20;
// Counted in samples: one block becomes 131,072 bytes, an eighth of the write buffer.
constexpr std::size_t convert_block = 65'536;
// Counts the first try too, so there are at most two waits.
constexpr int attempts = 3;
// In seconds. It also caps a wait the server asks for.
constexpr double longest_wait = 60.0;

// Takes the error number as an argument, so a caller that must run another system call first can
// save errno before it is overwritten.
AsrError io_failure(int error, std::string_view step, const fs::path& path) {
    return AsrError::io(brund::IoError::from_errno(error, fmt::format("{} {}", step, path.string())));
}

// The sweep looks only at names that pass this test, so it has to stay in step with the names
// temp_file_path gives to upload bodies.
bool is_upload_name(std::string_view name) {
    return name.starts_with("norv-upload-") && name.ends_with(".tmp");
}

// Writes through one buffer of write_buffer bytes.
class BufferedWriter {
public:
    // put() never lets the buffer grow past write_buffer, so this one reservation lasts for the
    // whole file.
    explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(write_buffer); }
    // Bytes reach the file in the order they were put. With 1,000,000 bytes held, a piece of
    // 131,072 would pass 1,048,576, so the held bytes are written first and the buffer then holds
    // just the new piece.
    std::expected<void, brund::IoError> put(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > write_buffer) BRUND_TRY(flush());
        // The buffer is empty whenever this branch is taken, so a large piece written directly
        // can't overtake earlier bytes.
        if (bytes.size() >= write_buffer) return brund::write_all(fd_, bytes);
        buffer_.append(bytes);
        return {};
    }
    std::expected<void, brund::IoError> flush() {
        if (buffer_.empty()) return {};
        auto written = brund::write_all(fd_, buffer_);
        // Cleared after a failed write as well, so the same bytes are not written a second time.
        buffer_.clear();
        return written;
    }

private:
    // Borrowed: the writer never closes it, and its owner must outlive the writer.
    int fd_;
    std::string buffer_;
};

}  // namespace

void UploadBodies::hold(const fs::path& path) {
    const std::lock_guard guard(mutex_);
    paths_.insert(path);
}

void UploadBodies::release(const fs::path& path) {
    const std::lock_guard guard(mutex_);
    paths_.erase(path);
}

bool UploadBodies::held(const fs::path& path) const {
    const std::lock_guard guard(mutex_);
    return paths_.contains(path);
}

// Works once per UploadBodies object: a later call returns without looking, even for another
// folder, and a call made during the sweep waits for it to finish.
void UploadBodies::sweep_once(const fs::path& folder) {
    std::call_once(swept_, [&] { sweep_stale_upload_files(folder, *this); });
}

// The file owned so far is deleted before the new one is taken over. The exchange leaves the
// source's path empty, which makes a later remove() on the source do nothing; without the self
// test, assigning an object to itself would delete its file.
ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        lock_ = std::move(other.lock_);
        live_ = std::move(other.live_);
    }
    return *this;
}

// The name goes first and the two marks after it, so the file is never visible in the folder
// without a mark. The empty path at the end makes a second call harmless.
void ScratchFile::remove() noexcept {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    if (live_) live_->release(path_);
    live_.reset();
    lock_.reset();
    path_.clear();
}

// Returns how many files were deleted; a folder that can't be opened counts as zero.
std::size_t sweep_stale_upload_files(const fs::path& folder, const UploadBodies& live) {
    std::size_t removed = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!is_upload_name(name)) continue;
        const fs::path path = folder / std::string(name);
        if (live.held(path)) continue;
        // A run that still uploads holds a shared lock; a dead one holds none.
        brund::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from
        // stalling it. What can't be opened stays where it is.
        if (!file) continue;
        // An exclusive lock is refused while anyone holds a shared one. LOCK_NB turns that into a
        // skip instead of a wait for the other upload to end.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// Builds everything that precedes the file's bytes: one part per field in the given order, then
// the headers of the file part. It ends with the blank line that closes those headers, so the raw
// bytes can follow directly.
std::string multipart_part_header(std::string_view boundary, std::string_view file_name,
                                  std::span<const FormField> fields) {
    std::string head;
    for (const auto& [name, value] : fields) {
        head += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary,
                            name, value);
    }
    head += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n",
        boundary, file_name);
    return head;
}

std::expected<ScratchFile, AsrError> multipart_body_write(const fs::path& folder, std::string_view boundary,
                                                          std::string_view file_name,
                                                          std::span<const float> samples,
                                                          std::uint32_t sample_rate,
                                                          std::span<const FormField> fields,
                                                          std::shared_ptr<UploadBodies> live) {
    // Tested before the file is created, so this refusal leaves nothing to clean up.
    if (samples.size() > wav_pcm16_max_samples) {
        return std::unexpected(AsrError::audio("too many samples for a WAV file"));
    }
    const fs::path path = temp_file_path(folder, "upload", "tmp");
    auto file = BRUND_TRY(create_temp_file(path));
    // Locked and owned from the start, so that every failure below removes it.
    if (::flock(file.get(), LOCK_SH) != 0) {
        // Saved because the unlink may change errno. No ScratchFile owns the path yet, so it is
        // removed by hand.
        const int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(io_failure(error, "lock", path));
    }
    // Registered before `live` is moved into the ScratchFile, which leaves this pointer empty. The
    // plain descriptor is likewise taken before its owner moves; it stays open as long as
    // `scratch` lives.
    if (live) live->hold(path);
    const int fd = file.get();
    ScratchFile scratch(path, std::move(file), std::move(live));

    const auto failed = [&path](brund::IoError error) {
        return std::unexpected(AsrError::io(std::move(error).with_context("write " + path.string())));
    };
    BufferedWriter out(fd);
    if (auto put = out.put(multipart_part_header(boundary, file_name, fields)); !put)
        return failed(put.error());
    // The sample count is known up front, so the header is final and the file can be written in
    // one pass without seeking back.
    const auto header = wav_pcm16_header(samples.size(), sample_rate);
    if (auto put = out.put(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
        !put) {
        return failed(put.error());
    }
    std::string block(convert_block * 2, '\0');
    // A part of 100,000 samples takes two rounds, one of 65,536 and one of 34,464. The block is
    // reused, which is why only count * 2 bytes of it are put.
    for (std::size_t at = 0; at < samples.size(); at += convert_block) {
        const std::size_t count = std::min(convert_block, samples.size() - at);
        for (std::size_t i = 0; i < count; ++i) {
            // Unsigned, so that the shift brings in no sign bits. WAV stores the low byte first: a
            // value of -2 becomes 0xFFFE and is written as FE, FF.
            const auto value = static_cast<std::uint16_t>(wav_pcm16_sample(samples[at + i]));
            block[2 * i] = static_cast<char>(value & 0xFF);
            block[2 * i + 1] = static_cast<char>(value >> 8);
        }
        if (auto put = out.put(std::string_view(block.data(), count * 2)); !put) return failed(put.error());
    }
    // The leading line break ends the file part, and the two dashes after the boundary end the
    // whole body.
    if (auto put = out.put(fmt::format("\r\n--{}--\r\n", boundary)); !put) return failed(put.error());
    // The writer has no destructor that would do this: without the flush, the last bytes, up to 1
    // MiB, would be missing from the file.
    if (auto flushed = out.flush(); !flushed) return failed(flushed.error());
    return scratch;
}

AsrTask<ScratchFile> prepare_upload_body(brund::Env env, std::shared_ptr<UploadBodies> live,
                                         std::string boundary, std::vector<FormField> fields, Samples samples,
                                         std::size_t first, std::size_t end) {
    struct Inputs {
        std::string boundary;
        std::vector<FormField> fields;
        Samples samples;
    };
    // Held through one pointer, so the job can let go of boundary, fields and track with a single
    // reset while the closure itself still exists.
    auto inputs =
        std::make_shared<Inputs>(Inputs{std::move(boundary), std::move(fields), std::move(samples)});
    auto job = [env = std::move(env), live = std::move(live), inputs = std::move(inputs), first,
                end]() mutable -> std::expected<ScratchFile, AsrError> {
        auto folder = private_temp_folder(env);
        if (!folder) {
            inputs.reset();
            return std::unexpected(std::move(folder.error()));
        }
        // `live` must not be null here, although multipart_body_write accepts null. The sweep runs
        // before this job creates its own file.
        live->sweep_once(*folder);
        const std::span<const float> all(*inputs->samples);
        // Both ends are cut to the track: with 5,000,000 samples, a range of 0 to 7,680,000 ends
        // at 5,000,000, and a start past the end gives an empty part instead of a bad subspan.
        const std::size_t stop = std::min(end, all.size());
        const std::size_t start = std::min(first, stop);
        const auto part = all.subspan(start, stop - start);
        auto written =
            multipart_body_write(*folder, inputs->boundary, "track.wav", part, 16000, inputs->fields, live);
        inputs.reset();  // the track's reference goes before the result travels
        return written;
    };
    auto result = co_await brund::spawn_blocking(std::move(job));
    // Two layers of failure: the outer one means the job itself did not complete, the inner one is
    // what the job reported.
    if (!result) co_return std::unexpected(asr_error_from_join(result.error()));
    co_return std::move(*result);
}

// The random UUID makes it very unlikely that the delimiter turns up inside the audio bytes;
// nothing searches the body for it.
std::string new_multipart_boundary() {
    return "norv-" + brund::new_uuid_v4();
}

// Redirects are refused, so the request with its key header goes to the given URL and not on to
// another one.
std::expected<std::shared_ptr<brund::http::Client>, AsrError> cloud_http_client(
    const CloudServices& services) {
    auto client = brund::http::Client::create({.connect_timeout = services.connect_timeout,
                                               .read_timeout = services.read_timeout,
                                               .redirects = brund::http::Redirects::Refuse});
    if (!client) return std::unexpected(AsrError::network(client.error().text));
    return std::make_shared<brund::http::Client>(std::move(*client));
}

// Reads a plain number of seconds: " 2.5 " gives 2.5 and "-3" gives -3. A date form or "120s"
// gives nothing, and the upload then uses its own delay. The result may be negative or infinite,
// so the caller has to clamp it.
std::optional<double> retry_after_seconds(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    std::string_view text = brund::trim(value);
    bool negative = false;
    // from_chars accepts a minus but no plus, so either sign is taken off by hand and put back at
    // the end.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes neither a sign of its own here nor hexadecimal forms.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Out of range still means the text was a well-formed number, so it is settled below instead
    // of being refused.
    if (error != std::errc() && error != std::errc::result_out_of_range) return std::nullopt;
    if (end != text.data() + text.size() || std::isnan(number)) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Beyond a double: a negative exponent is as good as zero, else infinity.
        const auto e = text.find_first_of("eE");
        // "1e-999" becomes 0 and "1e999" becomes infinity, which the upload caps at its longest
        // wait.
        number = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-' ? 0.0 : HUGE_VAL;
    }
    return negative ? -number : number;
}

namespace {

// What one attempt brought back. An HTTP error status is also a filled Exchange; a transport
// failure is an AsrError instead.
struct Exchange {
    long status = 0;
    std::optional<double> retry_after;
    std::string body;
};

// One attempt, whole, on the blocking pool: the client is a blocking one.
std::expected<Exchange, AsrError> send_once(brund::http::Client& client, const std::string& url,
                                            const std::vector<std::string>& header_lines,
                                            const fs::path& path, std::uint64_t size,
                                            std::chrono::seconds read_timeout,
                                            const std::shared_ptr<std::atomic<bool>>& abandoned) {
    // Opened anew for each attempt, so a retry sends the body from its first byte.
    brund::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::unexpected(io_failure(errno, "open", path));
    const int fd = file.get();
    brund::http::BodyStream stream{
        .length = size, .read = [fd](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
            for (;;) {
                const ssize_t n = ::read(fd, buffer.data(), std::min<std::size_t>(buffer.size(), 262'144));
                if (n >= 0) return static_cast<std::size_t>(n);
                // A read interrupted by a signal is repeated; zero bytes are passed on as the end
                // of the file.
                if (errno != EINTR)
                    return std::unexpected(brund::IoError::from_errno(errno, "read").message());
            }
        }};
    Exchange exchange;
    auto on_head = [&exchange](const brund::http::ResponseHead& head) {
        exchange.status = head.status;
        for (const auto& [name, value] : head.headers) {
            if (name == "retry-after") {
                exchange.retry_after = retry_after_seconds(value);
                break;
            }
        }
        return true;
    };
    auto on_body = [&exchange](std::string_view chunk) {
        exchange.body.append(chunk);
        return true;
    };
    auto response = client.send({.url = url,
                                 .headers = header_lines,
                                 .method = "POST",
                                 .body_stream = std::move(stream),
                                 // Our own idle check: libcurl's averages hide a stall after a fast upload.
                                 .read_timeout = read_timeout,
                                 .cancelled = [abandoned] { return abandoned->load(); }},
                                on_head, on_body);
    if (!response) return std::unexpected(AsrError::network(response.error().text));
    return exchange;
}

// Suspends the coroutine on its executor, so no thread of the blocking pool is tied up while
// waiting.
brund::Task<void> timer_wait(std::chrono::duration<double> delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
    co_await timer.async_wait(asio::use_awaitable);
}

// Set when the awaiting task is dropped, which the running transfer sees.
struct AbandonGuard {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    // Runs on a normal return too, when no transfer is left to notice it. The flag is shared
    // because a running job may outlive the coroutine frame.
    ~AbandonGuard() { flag->store(true); }
};

}  // namespace

// An HTTP answer is a value, either UploadAccepted or UploadRefused; an AsrError means that no
// usable exchange took place. Only status 429 and 5xx are tried again, while a transport failure
// ends the upload at once.
AsrTask<UploadOutcome> multipart_upload(std::shared_ptr<brund::http::Client> client, brund::Env env,
                                        CloudServices services, std::string url,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::filesystem::path body, std::string boundary) {
    struct stat st {};
    if (::stat(body.c_str(), &st) != 0) co_return std::unexpected(io_failure(errno, "measure", body));
    // Measured once and used for every attempt, both as Content-Length and as the stream's length,
    // so the file must not change until the upload ends.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto lines = std::make_shared<std::vector<std::string>>();
    lines->push_back(fmt::format("Content-Type: multipart/form-data; boundary={}", boundary));
    lines->push_back(fmt::format("Content-Length: {}", size));
    // The explicit length 3 in the test keeps the NUL in the searched set; as a plain C string the
    // set would end before it.
    for (const auto& [name, value] : headers) {
        // A line break would end the field early and start a header of the
        // value's choosing; the value (a key) is never quoted back.
        if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            co_return std::unexpected(
                AsrError::network(fmt::format("the {} header holds a line break", name)));
        }
        lines->push_back(fmt::format("{}: {}", name, value));
    }
    const AbandonGuard guard;

    for (int attempt = 1;; ++attempt) {
        // Everything is captured by value or shared pointer, because the job keeps running for a
        // while when the awaiting coroutine is dropped.
        auto job = [client, url, lines, body, size, idle = services.read_timeout, flag = guard.flag] {
            return send_once(*client, url, *lines, body, size, idle, flag);
        };
        auto joined = co_await brund::spawn_blocking(std::move(job));
        if (!joined) co_return std::unexpected(asr_error_from_join(joined.error()));
        if (!*joined) co_return std::unexpected(std::move(joined->error()));
        Exchange exchange = std::move(**joined);
        const long status = exchange.status;
        if (status >= 200 && status <= 299) co_return UploadAccepted{std::move(exchange.body)};
        if ((status == 429 || (status >= 500 && status <= 599)) && attempt < attempts) {
            // Without a usable header the wait is 1 s after the first try and 2 s after the
            // second. The clamp turns -3 into 0 and infinity into 60, so the timer gets a finite
            // delay.
            double delay = exchange.retry_after.value_or(std::ldexp(1.0, attempt - 1));
            delay = std::clamp(delay, 0.0, longest_wait);
            env.log({.level = brund::LogLevel::Info,
                     .message = fmt::format("cloud transcription: HTTP {}, retrying in {:.1f}s (attempt {})",
                                            status, delay, attempt),
                     .app = {},
                     .path = {}});
            const std::chrono::duration<double> wait(delay);
            if (services.wait) {
                co_await services.wait(wait);
            } else {
                co_await timer_wait(wait);
            }
            continue;
        }
        // Made valid UTF-8 before the cut, which counts 300 characters and not bytes.
        const std::string text = brund::to_valid_utf8(exchange.body);
        co_return UploadRefused{static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)),
                                std::string(brund::truncate_chars(brund::trim(text), 300))};
    }
}

}  // namespace norv
