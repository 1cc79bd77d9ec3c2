/*
 * Turns audio files into 16 kHz mono samples and, where a caller needs a file, into a temporary
 * WAV. Compressed input goes through media_open, which sets up FFmpeg over one descriptor held by
 * Media, then through TrackDecoder, which decodes packets, mixes channels down and feeds a
 * resampler. Plain WAV input skips FFmpeg and streams blocks straight into the resampler. An MP4
 * has to pass m4a_check before FFmpeg parses its header, and the `checked` flag carries that fact
 * along so the check isn't repeated. WavInput owns a temporary WAV and removes it when it goes.
 */
#include "norv-asr/audio_import.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "brund-support/fd_io.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "norv-asr/m4a.h"
#include "norv-asr/speech_resample.h"
#include "norv-asr/temp_files.h"
#include "norv-asr/wav_input.h"
#include "wav_input_internal.h"
#include "wav_samples.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace norv {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<AsrError>;

constexpr std::uint32_t engine_rate = 16'000;
constexpr int io_buffer_bytes = 64 * 1024;
constexpr std::uint64_t gate_packets = 64;
// The demuxers an import may use, by their first name.
constexpr std::array<std::string_view, 8> allowed_demuxers{"mov", "ogg",  "flac", "mp3",
                                                           "wav", "aiff", "caf",  "aac"};
// Same names as allowed_demuxers, in the comma-separated form FFmpeg takes. Change the two
// together: media_open tests the array, FFmpeg tests this string.
constexpr const char* allowed_formats = "mov,ogg,flac,mp3,wav,aiff,caf,aac";

// Used for open, probe and decode failures alike, so the reason in brackets is what tells them
// apart.
AsrError aac_error(const fs::path& path, std::string_view reason) {
    return AsrError::audio(path_display_string(path) + " could not be decoded as AAC audio (" +
                           std::string(reason) + ")");
}

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Picks the largest unit that divides evenly: 21600 gives "6 h", 5400 gives "90 min", 45 gives "45
// s".
std::string length_text(std::uint32_t seconds) {
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + " h";
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds) + " s";
}

// FFmpeg gives a demuxer a comma-separated list of names, such as "mov,mp4,m4a,...", and this
// keeps "mov". With no comma, find returns npos and the whole name is kept. The view points into
// `names`, so it lives no longer than that string.
std::string_view first_name(const char* names) {
    std::string_view all(names);
    return all.substr(0, all.find(','));
}

bool allowed_demuxer(const AVInputFormat* format) {
    const std::string_view name = first_name(format->name);
    return std::find(allowed_demuxers.begin(), allowed_demuxers.end(), name) != allowed_demuxers.end();
}

// FFmpeg reads the one file through these; nothing else may be opened.
int read_packet(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (got > 0) return static_cast<int>(got);
        // A zero return has to be turned into AVERROR_EOF, as FFmpeg expects an explicit code for
        // the end of the file.
        if (got == 0) return AVERROR_EOF;
        // A read interrupted by a signal is tried again; other errors go back as negative FFmpeg
        // codes.
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // AVSEEK_SIZE asks for the file's size and must leave the read position where it is, hence
    // fstat and not a seek to the end.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is an FFmpeg hint bit that lseek doesn't know, so it is masked out of whence.
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Installed as io_open, so a container that refers to further files or addresses gets EPERM and
// can't make FFmpeg open them.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The FFmpeg free functions take a pointer to the pointer and null it. Here that only nulls the
// local copy `c`, which is enough because unique_ptr is dropping its own.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoCloser {
    void operator()(AVIOContext* c) const {
        // The buffer is freed through the context, not through the pointer first passed in,
        // because FFmpeg may have replaced it meanwhile. avio_context_free leaves the buffer
        // alone, so this has to come first.
        if (c) av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// One open file as FFmpeg sees it. The members go in reverse order: the
// format context before the I/O context it reads through, that before the file.
struct Media {
    brund::UniqueFd file;
    // A plain copy of file's descriptor. The I/O context keeps this member's address as its opaque
    // pointer, so a Media must stay put while `io` exists.
    int fd = -1;
    std::unique_ptr<AVIOContext, IoCloser> io;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
};

// ForceMov skips detection for callers that already know they have an M4A; ByContent lets FFmpeg
// choose the demuxer from the bytes.
enum class Probe { ForceMov, ByContent };

// Opens `path` for FFmpeg. Unless `checked` (m4a_check has passed already),
// an MP4 found by probing is checked before FFmpeg reads its header.
std::expected<std::unique_ptr<Media>, AsrError> media_open(const fs::path& path, Probe probe, bool checked) {
    // On the heap, so that &media->fd stays valid when the unique_ptr is returned and moved.
    auto media = std::make_unique<Media>();
    // c_str() ends at the first NUL, so a path with one inside would open a different, shorter
    // name. EINVAL is set by hand to share the error return below.
    if (path.native().find('\0') == std::string::npos) {
        media->file = brund::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    } else {
        errno = EINVAL;
    }
    if (!media->file) {
        return Fail(aac_error(path, std::system_category().message(errno)));
    }
    media->fd = media->file.get();
    auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_bytes));
    if (!buffer) return Fail(aac_error(path, av_text(AVERROR(ENOMEM))));
    media->io.reset(
        avio_alloc_context(buffer, io_buffer_bytes, 0, &media->fd, read_packet, nullptr, seek_file));
    if (!media->io) {
        // Until avio_alloc_context succeeds nothing else owns the buffer, so it is freed here;
        // afterwards IoCloser does it.
        av_free(buffer);
        return Fail(aac_error(path, av_text(AVERROR(ENOMEM))));
    }
    const AVInputFormat* format = nullptr;
    if (probe == Probe::ForceMov) {
        format = av_find_input_format("mov");
    } else {
        // Probing rewinds the I/O context afterwards, so avformat_open_input still reads from the
        // first byte.
        const int probed = av_probe_input_buffer2(media->io.get(), &format, "", nullptr, 0, 0);
        if (probed < 0) return Fail(aac_error(path, av_text(probed)));
    }
    // Applies to the forced demuxer too: `format` is null when this FFmpeg build has no mov
    // demuxer, and the message then names no container.
    if (!format || !allowed_demuxer(format)) {
        return Fail(
            aac_error(path, "unsupported container " + std::string(format ? first_name(format->name) : "")));
    }
    if (first_name(format->name) == "mov" && !checked) {
        BRUND_TRY(m4a_check(path));
    }
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return Fail(aac_error(path, av_text(AVERROR(ENOMEM))));
    context->pb = media->io.get();
    // Marks pb as the caller's, so closing the format context leaves the I/O context for IoCloser
    // to free once.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuse_open;
    context->format_whitelist = av_strdup(allowed_formats);
    context->protocol_whitelist = av_strdup("file");
    // On failure avformat_open_input frees the context itself.
    const int opened = avformat_open_input(&context, "", format, nullptr);
    if (opened < 0) return Fail(aac_error(path, av_text(opened)));
    // Ownership passes over only after a successful open. Wrapping the context earlier would free
    // it twice on failure.
    media->format.reset(context);
    // Metadata read while opening is not needed.
    av_dict_free(&context->metadata);
    return media;
}

// A decoded buffer as interleaved floats in [-1, 1): integers scaled by
// their width's power of two (8-bit unsigned), floats as they are.
template <typename T>
float sample_value(const std::uint8_t* p) {
    T v;
    // memcpy rather than a cast, because `p` is a byte pointer and reading a T through it directly
    // would break the alignment and aliasing rules.
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        // Unsigned 8-bit audio has its silence at 128: 0 becomes -1, 128 becomes 0 and 255 becomes
        // 0.9921875.
        return (static_cast<float>(v) - 128.0f) / 128.0f;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return static_cast<float>(v) / 32768.0f;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return static_cast<float>(v) / 2147483648.0f;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
    } else if constexpr (std::is_same_v<T, double>) {
        // Casting a finite double outside float's range is undefined, so large values become an
        // infinity of the same sign. NaN and infinities fail the isfinite test and take the plain
        // cast.
        return std::isfinite(v) && std::fabs(v) > 3.4e38 ? (v > 0 ? HUGE_VALF : -HUGE_VALF)
                                                         : static_cast<float>(v);
    } else {
        return v;
    }
}

// Planar frames keep each channel in a plane of its own; packed frames keep them all in plane 0.
// In packed stereo, frame 3 of channel 1 is sample 3 * 2 + 1 = 7. extended_data is used because it
// also covers layouts with more channels than `data` has room for. `out` must hold nb_samples *
// channels floats.
template <typename T>
void convert(const AVFrame* frame, int channels, bool planar, float* out) {
    const auto count = static_cast<std::size_t>(frame->nb_samples);
    const auto width = static_cast<std::size_t>(channels);
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = planar ? frame->extended_data[c] + i * sizeof(T)
                                           : frame->extended_data[0] + (i * width + c) * sizeof(T);
            out[i * width + c] = sample_value<T>(p);
        }
    }
}

// Planar and packed variants share a case, since the format is reduced to its packed form first
// and `planar` only affects where convert reads. Returns false, with `out` untouched, for a format
// not listed.
bool to_interleaved_float(const AVFrame* frame, int channels, float* out) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            convert<std::uint8_t>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_S16:
            convert<std::int16_t>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_S32:
            convert<std::int32_t>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_S64:
            convert<std::int64_t>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_FLT:
            convert<float>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_DBL:
            convert<double>(frame, channels, planar, out);
            return true;
        default:
            return false;
    }
}

// Streams without a known codec are passed over, so a later usable audio track can still be
// picked. Returns -1 when there is none.
int first_audio_stream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// audio_import turns plausible_rates_only on, since it accepts several containers; read_m4a_16k
// leaves it off.
struct DecodeOptions {
    std::uint32_t max_seconds = 21'600;
    bool plausible_rates_only = false;
};

// Decodes the first audio track to 16 kHz mono, resampling each stretch of
// one rate as it arrives.
class TrackDecoder {
public:
    // Path and gate are kept as references and must outlive the decoder. An object is good for one
    // run, which moves the samples out.
    TrackDecoder(const fs::path& path, const ShutdownGate& gate, const DecodeOptions& options)
        : path_(path), gate_(gate), options_(options) {}

    std::expected<std::vector<float>, AsrError> run(AVFormatContext* format) {
        const int stream = first_audio_stream(format);
        if (stream < 0) return Fail(aac_error(path_, "no audio track"));
        const AVStream* track = format->streams[stream];
        // The container's rate is only a starting value; take replaces it with the rate of the
        // frames really decoded. A negative one counts as 0, meaning unknown.
        rate_ = static_cast<std::uint32_t>(std::max(track->codecpar->sample_rate, 0));
        const AVCodec* codec = avcodec_find_decoder(track->codecpar->codec_id);
        if (!codec) return Fail(aac_error(path_, av_text(AVERROR_DECODER_NOT_FOUND)));
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_) return Fail(aac_error(path_, av_text(AVERROR(ENOMEM))));
        if (const int r = avcodec_parameters_to_context(decoder_.get(), track->codecpar); r < 0) {
            return Fail(aac_error(path_, av_text(r)));
        }
        decoder_->pkt_timebase = track->time_base;
        if (const int r = avcodec_open2(decoder_.get(), codec, nullptr); r < 0) {
            return Fail(aac_error(path_, av_text(r)));
        }
        // An unknown duration is negative in FFmpeg, so this test leaves it out too. A declared 90
        // s reserves 90 * 16000 plus one spare second, 1,456,000 floats. The cap keeps a false
        // header from asking for a huge block.
        if (format->duration > 0) {
            // Room for the declared length (never beyond the limit) up front.
            const double seconds = std::min(static_cast<double>(format->duration) / AV_TIME_BASE,
                                            static_cast<double>(options_.max_seconds));
            out_.reserve(static_cast<std::size_t>(seconds * engine_rate) + engine_rate);
        }
        std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet || !frame_) return Fail(aac_error(path_, av_text(AVERROR(ENOMEM))));
        bool ended = false;
        for (std::uint64_t count = 0; !ended; ++count) {
            // Asked at packet 0 and then at every 64th. Packets of other streams count as well, so
            // a file with long stretches of video can still be cancelled.
            if (count % gate_packets == 0 && gate_ && gate_()) return Fail(AsrError::cancelled());
            const int read = av_read_frame(format, packet.get());
            if (read == AVERROR_EOF) break;
            if (read < 0) return Fail(aac_error(path_, av_text(read)));
            if (packet->stream_index != stream) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(decoder_.get(), packet.get());
            // Released before the result is looked at, so each path below, including the early
            // returns, leaves the packet empty for the next read.
            av_packet_unref(packet.get());
            // One damaged packet costs only its own audio; decoding goes on with the next.
            if (sent == AVERROR_INVALIDDATA) {
                spdlog::debug("{}: skipped an undecodable AAC packet ({})", path_display_string(path_),
                              av_text(sent));
                continue;
            }
            if (sent == AVERROR_EOF) break;
            if (sent < 0) return Fail(aac_error(path_, av_text(sent)));
            ended = BRUND_TRY(drain());
        }
        // A null packet tells the decoder that no more input comes, and the drain after it
        // collects frames still held back. Without it the end of the track would be lost.
        if (!ended && avcodec_send_packet(decoder_.get(), nullptr) >= 0) {
            BRUND_TRY(drain());
        }
        if (rate_ == 0) return Fail(aac_error(path_, "no sample rate"));
        // Writes out the resampler's remaining tail, so it must follow the last push. With no
        // frame decoded there is no resampler and the result is empty, which audio_import reports
        // as "no audio".
        if (resampler_) resampler_->finish(out_);
        return std::move(out_);
    }

    std::uint32_t source_rate() const { return rate_; }
    std::uint64_t source_frames() const { return source_frames_; }

private:
    // Takes every decoded buffer; true when the decoder has ended.
    std::expected<bool, AsrError> drain() {
        for (;;) {
            const int got = avcodec_receive_frame(decoder_.get(), frame_.get());
            // EAGAIN isn't a failure: the decoder has given all it can until the next packet is
            // sent.
            if (got == AVERROR(EAGAIN)) return false;
            if (got == AVERROR_EOF) return true;
            if (got == AVERROR_INVALIDDATA) {
                spdlog::debug("{}: skipped an undecodable AAC packet ({})", path_display_string(path_),
                              av_text(got));
                continue;
            }
            if (got < 0) return Fail(aac_error(path_, av_text(got)));
            // The result is held back so that the frame is unreferenced before BRUND_TRY can leave
            // the function.
            auto taken = take(frame_.get());
            av_frame_unref(frame_.get());
            BRUND_TRY(std::move(taken));
        }
    }

    std::expected<void, AsrError> take(const AVFrame* frame) {
        if (frame->sample_rate <= 0 || frame->nb_samples <= 0) return {};
        const auto rate = static_cast<std::uint32_t>(frame->sample_rate);
        if (options_.plausible_rates_only && (rate < 8000 || rate > 192000)) {
            return Fail(aac_error(path_, "implausible sample rate"));
        }
        // Looks at the frames taken so far, before this buffer is added. At 48 kHz and 21,600 s
        // the limit is 1,036,800,000 frames, so the buffer that reaches it is still accepted and a
        // further one fails.
        if (source_frames_ >=
            static_cast<std::uint64_t>(std::max<std::uint32_t>(rate, 1)) * options_.max_seconds) {
            return Fail(aac_error(path_, "longer than " + length_text(options_.max_seconds)));
        }
        const int channels = std::max(frame->ch_layout.nb_channels, 1);
        const auto needed = static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(channels);
        // The scratch buffers grow and never shrink, so later frames reuse them. They can be
        // longer than the current frame, which is why the spans below are cut to `frames`.
        if (interleaved_.size() < needed) interleaved_.resize(needed);
        if (!to_interleaved_float(frame, channels, interleaved_.data())) {
            return Fail(aac_error(path_, "unsupported sample format " + std::to_string(frame->format)));
        }
        const auto frames = static_cast<std::size_t>(frame->nb_samples);
        // With one channel the interleaved data already is the mono signal and goes on without a
        // copy.
        std::span<const float> mono(interleaved_.data(), frames);
        if (channels > 1) {
            if (mono_.size() < frames) mono_.resize(frames);
            // Averaging rather than summing keeps the mix within the range of its inputs: 0.5 and
            // -0.1 give 0.2.
            const float divisor = static_cast<float>(channels);
            for (std::size_t f = 0; f < frames; ++f) {
                const float* p = interleaved_.data() + f * static_cast<std::size_t>(channels);
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c) sum += p[c];
                mono_[f] = sum / divisor;
            }
            mono = std::span<const float>(mono_.data(), frames);
        }
        if (!resampler_ || rate != rate_) {
            // A new rate mid-stream: the stretch so far is finished at its own.
            if (resampler_) resampler_->finish(out_);
            resampler_.emplace(rate, engine_rate);
        }
        // Set after the comparison above, which needs the previous rate to notice a change.
        rate_ = rate;
        resampler_->push(mono, out_);
        source_frames_ += frames;
        return {};
    }

    const fs::path& path_;
    const ShutdownGate& gate_;
    DecodeOptions options_;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder_;
    std::unique_ptr<AVFrame, FrameCloser> frame_;
    std::vector<float> interleaved_;
    std::vector<float> mono_;
    std::optional<SincResampler> resampler_;
    std::vector<float> out_;
    std::uint32_t rate_ = 0;
    std::uint64_t source_frames_ = 0;
};

std::expected<std::vector<float>, AsrError> decode_16k(const fs::path& path, Probe probe, bool checked,
                                                       const ShutdownGate& gate,
                                                       const DecodeOptions& options) {
    try {
        // Declared before the decoder, so the file and format context outlive the run that reads
        // from them.
        auto media = BRUND_TRY(media_open(path, probe, checked));
        TrackDecoder decoder(path, gate, options);
        return decoder.run(media->format.get());
    } catch (const std::bad_alloc&) {
        return Fail(aac_error(path, "decoder failed"));
    } catch (const std::exception&) {
        return Fail(aac_error(path, "decoder failed"));
    }
}

// On success the caller owns the file and has to remove it.
std::expected<fs::path, AsrError> write_temp_wav(std::span<const float> samples, const fs::path& folder,
                                                 std::string_view tag) {
    const fs::path path = temp_file_path(folder, tag, "wav");
    // A failure without an I/O error still leads to removal; only EEXIST means the file belongs to
    // somebody else.
    if (auto written = write_wav_pcm16_new(path, samples, engine_rate); !written) {
        // Only remove what this call created: an existing file of that name is refused untouched.
        if (written.error().io_error() == nullptr || written.error().io_error()->code != EEXIST) {
            temp_wav_remove(path);
        }
        return Fail(std::move(written).error());
    }
    return path;
}

}  // namespace

std::expected<std::vector<float>, AsrError> read_m4a_16k(const fs::path& path, const ShutdownGate& gate,
                                                         const AudioInputLimits& limits) {
    if (gate && gate()) return Fail(AsrError::cancelled());
    struct stat st {};
    // stat looks before anything is opened, so a folder or a FIFO, whose open could block, is
    // turned away here with the same message as a missing file.
    if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return Fail(AsrError::audio(path_display_string(path) + " does not exist"));
    }
    BRUND_TRY(m4a_check(path));
    // `checked` is true because m4a_check has just passed, and media_open then doesn't run it
    // again.
    return decode_16k(path, Probe::ForceMov, true, gate, DecodeOptions{limits.max_seconds, false});
}

std::expected<std::vector<float>, AsrError> read_wav_16k(const fs::path& path, const ShutdownGate& gate,
                                                         const AudioInputLimits& limits) {
    if (is_m4a_path(path)) {
        return read_m4a_16k(path, gate, limits);
    }
    std::vector<float> out;
    std::optional<SincResampler> resampler;
    // The first callback gets the rate and length and creates the resampler, so it has to run
    // before a block arrives and before finish below. An error returned from it ends the read.
    BRUND_TRY(wav_read_mono(
        path,
        [&](std::uint32_t rate, std::uint64_t frames) -> std::optional<AsrError> {
            // Both factors are 32 bits wide, so the 64-bit product can't overflow. A file of
            // exactly the limit passes.
            if (frames > std::uint64_t{rate} * limits.max_seconds) {
                return AsrError::audio(path_display_string(path) + " is longer than " +
                                       length_text(limits.max_seconds));
            }
            resampler.emplace(rate, engine_rate);
            // Multiplies before dividing to keep precision, in 128 bits so that the product fits.
            // 441,000 frames at 44,100 Hz reserve 160,000 samples.
            out.reserve(
                static_cast<std::size_t>(static_cast<unsigned __int128>(frames) * engine_rate / rate));
            return {};
        },
        [&](std::span<const float> block) { resampler->push(block, out); }));
    resampler->finish(out);
    return out;
}

WavInput::WavInput(fs::path path, std::optional<fs::path> temporary)
    : path_(std::move(path)), temporary_(std::move(temporary)) {}

// Moving from an optional leaves it engaged, so the source is reset explicitly. Otherwise both
// destructors would remove the same file.
WavInput::WavInput(WavInput&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, std::nullopt)) {}

WavInput& WavInput::operator=(WavInput&& other) noexcept {
    if (this != &other) {
        // The file held so far goes before its path is overwritten, as nothing else would remove
        // it. The self test above keeps an object from deleting its own file.
        if (temporary_) temp_wav_remove(*temporary_);
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, std::nullopt);
    }
    return *this;
}

WavInput::~WavInput() {
    if (temporary_) temp_wav_remove(*temporary_);
}

std::expected<WavInput, AsrError> wav_input_path(const fs::path& path, const brund::Env& env,
                                                 const ShutdownGate& gate) {
    // A path that isn't an M4A is passed on as it is and without ownership, so the user's own file
    // is never removed.
    if (!is_m4a_path(path)) {
        return WavInput(path, std::nullopt);
    }
    const fs::path folder = BRUND_TRY(private_temp_folder(env));
    const fs::path wav = BRUND_TRY(m4a_to_temp_wav(path, folder, gate));
    // The same path twice: once as the file to read, once as the file to delete.
    return WavInput(wav, wav);
}

std::expected<fs::path, AsrError> m4a_to_temp_wav(const fs::path& path, const fs::path& folder,
                                                  const ShutdownGate& gate) {
    // The whole decoded track is in memory before the WAV is written, so a decoding failure leaves
    // no file behind.
    const std::vector<float> samples = BRUND_TRY(read_m4a_16k(path, gate));
    return write_temp_wav(samples, folder, "m4a");
}

// With the decoding here rather than beside the box walker, as it opens the file with FFmpeg.
std::optional<double> m4a_duration(const fs::path& path) {
    try {
        if (!m4a_check(path)) return std::nullopt;
        auto media = media_open(path, Probe::ForceMov, true);
        if (!media) return std::nullopt;
        const int index = first_audio_stream((*media)->format.get());
        if (index < 0) return std::nullopt;
        const AVStream* track = (*media)->format->streams[index];
        // Without a declared track length the answer is "unknown"; nothing is decoded to measure
        // it.
        if (track->duration == AV_NOPTS_VALUE || track->duration < 0) return std::nullopt;
        double seconds = 0;
        const auto frames = static_cast<unsigned __int128>(track->duration);
        if (track->time_base.num > 0 && track->time_base.den > 0) {
            // Ticks times the time base, in 128 bits so it can't overflow. Whole seconds and
            // remainder are converted apart to keep the fraction exact: 100,000 ticks of 1/44100
            // give 2 plus 11,800 / 44,100, about 2.268 s.
            const auto product = frames * static_cast<unsigned>(track->time_base.num);
            const auto den = static_cast<unsigned>(track->time_base.den);
            seconds = static_cast<double>(product / den) + static_cast<double>(product % den) / den;
        } else {
            if (track->codecpar->sample_rate <= 0) return std::nullopt;
            // With no usable time base the duration is read as a count of samples.
            seconds = static_cast<double>(track->duration) / track->codecpar->sample_rate;
        }
        if (!std::isfinite(seconds) || seconds < 0 || seconds > 21'600) return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::expected<ImportedAudio, AsrError> audio_import(const fs::path& path, const fs::path& folder,
                                                    const ShutdownGate& gate,
                                                    const AudioInputLimits& limits) {
    if (gate && gate()) return Fail(AsrError::cancelled());
    bool checked = false;
    {
        if (path.native().find('\0') != std::string::npos) {
            return Fail(aac_error(path, std::system_category().message(EINVAL)));
        }
        brund::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return Fail(aac_error(path, std::system_category().message(errno)));
        char head[8];
        auto got = brund::read_full_at(file.get(), head, 0);
        // An MP4 normally starts with a 4-byte box size and then "ftyp". Such a file is checked
        // before probing; one without that start is caught in media_open once probing names it
        // mov. A file shorter than 8 bytes just goes on to the probe.
        if (got && *got == sizeof head && std::memcmp(head + 4, "ftyp", 4) == 0) {
            BRUND_TRY(m4a_check(path));
            checked = true;
        }
    }
    const std::vector<float> samples =
        BRUND_TRY(decode_16k(path, Probe::ByContent, checked, gate, DecodeOptions{limits.max_seconds, true}));
    if (samples.empty()) return Fail(aac_error(path, "no audio"));
    const fs::path wav = BRUND_TRY(write_temp_wav(samples, folder, "import"));
    // The length comes from the samples written, not from the container: 40,000 samples are 2.5 s.
    return ImportedAudio{wav, static_cast<double>(samples.size()) / engine_rate};
}

}  // namespace norv
