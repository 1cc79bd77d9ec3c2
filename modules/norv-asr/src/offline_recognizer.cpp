/*
 * Runs audio chunks through a sherpa-onnx offline recognizer and turns the JSON it reports into
 * RawResult values. offline_recognizer_create completes the config and wraps the native handle;
 * offline_decode gives each chunk its own stream, decodes them and reads the results back in chunk
 * order. Both first ask the shared SpeechShutdown for an InferenceGuard and return its error
 * before calling the library if that is refused. The JSON readers all end in parse_result and
 * differ in the form they accept, how they treat a null pointer and how much of the parser's
 * message they pass on.
 */
#include "norv-asr/offline_recognizer.h"

#include <array>
#include <bitset>
#include <limits>
#include <utility>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-asr/speech_shutdown.h"
#include "pull_text.h"
#include "sherpa_offline_api.h"
#include "speech_rate.h"

namespace norv {
namespace {

using brund::json::ParseError;
using brund::json::PullReader;
using brund::json::Token;

std::expected<std::vector<std::string>, ParseError> read_texts(PullReader& reader) {
    if (BRUND_TRY(reader.peek()) != Token::Array) {
        return std::unexpected(reader.error_here("invalid type, expected a sequence of strings"));
    }
    BRUND_TRY(reader.begin_array());
    std::vector<std::string> texts;
    while (BRUND_TRY(reader.next_element())) {
        texts.push_back(BRUND_TRY(pull_text(reader)));
    }
    return texts;
}

// Reads strictly: a null or a quoted number inside the array fails the whole field, and values are
// narrowed to float.
std::expected<std::vector<float>, ParseError> read_floats(PullReader& reader) {
    if (BRUND_TRY(reader.peek()) != Token::Array) {
        return std::unexpected(reader.error_here("invalid type, expected a sequence of numbers"));
    }
    BRUND_TRY(reader.begin_array());
    std::vector<float> values;
    while (BRUND_TRY(reader.next_element())) {
        if (BRUND_TRY(reader.peek()) != Token::Number) {
            return std::unexpected(reader.error_here("invalid type, expected a number"));
        }
        const brund::json::Value number = BRUND_TRY(reader.read_number());
        values.push_back(number.get<float>());
    }
    return values;
}

// The enumerators serve as indices into key_names, as bits of the seen set and as positions in the
// array form of a record, so their order is part of the accepted input. KeyCount doubles as the
// "no such name" result of the lookup.
enum Key : std::size_t {
    Text,
    Lang,
    Tokens,
    Timestamps,
    Durations,
    YsLogProbs,
    SegmentTimestamps,
    SegmentDurations,
    SegmentTexts,
    KeyCount
};
// Must stay in the order of Key: a swapped pair would compile and store values in the wrong field,
// and a dropped entry would compile too, leaving an empty name at the end.
constexpr std::array<std::string_view, KeyCount> key_names = {"text",
                                                              "lang",
                                                              "tokens",
                                                              "timestamps",
                                                              "durations",
                                                              "ys_log_probs",
                                                              "segment_timestamps",
                                                              "segment_durations",
                                                              "segment_texts"};

// The value of field `key` into `result`.
std::expected<void, ParseError> read_field(PullReader& reader, Key key, RawResult& result) {
    // KeyCount is listed only to complete the switch; parse_result rejects or skips that index
    // before calling here.
    switch (key) {
        case Text:
            result.text = BRUND_TRY(pull_text(reader));
            break;
        case Lang:
            result.lang = BRUND_TRY(pull_text(reader));
            break;
        case Tokens:
            result.tokens = BRUND_TRY(read_texts(reader));
            break;
        case Timestamps:
            result.timestamps = BRUND_TRY(read_floats(reader));
            break;
        case Durations:
            result.durations = BRUND_TRY(read_floats(reader));
            break;
        case YsLogProbs:
            result.ys_log_probs = BRUND_TRY(read_floats(reader));
            break;
        case SegmentTimestamps:
            result.segment_timestamps = BRUND_TRY(read_floats(reader));
            break;
        case SegmentDurations:
            result.segment_durations = BRUND_TRY(read_floats(reader));
            break;
        case SegmentTexts:
            result.segment_texts = BRUND_TRY(read_texts(reader));
            break;
        case KeyCount:
            break;
    }
    return {};
}

// Checked: an object with "text". Plain: an object whose fields may each be
// missing. Lenient: every field may also be null, and the record may also be
// an array of the values in field order.
enum class ResultForm : std::uint8_t { Checked, Plain, Lenient };

// Takes the record either as an object, with members in any order, or, in the lenient form only,
// as an array read by position. Fields that are absent or skipped as null keep the defaults of
// RawResult. The first error abandons the partly filled result.
std::expected<RawResult, ParseError> parse_result(std::string_view json, ResultForm form) {
    const bool lenient = form == ResultForm::Lenient;
    PullReader reader(json);
    RawResult result;
    const Token token = BRUND_TRY(reader.peek());
    if (lenient && token == Token::Array) {
        BRUND_TRY(reader.begin_array());
        std::size_t key = 0;
        while (BRUND_TRY(reader.next_element())) {
            // Indices 0 to 8 are fields, so a tenth element fails before its value is read; a
            // shorter array is accepted.
            if (key == KeyCount) {
                return std::unexpected(reader.error_here(
                    brund::json::invalid_length(KeyCount + 1, "a sequence of at most 9 fields")));
            }
            if (BRUND_TRY(reader.peek()) == Token::Null) {
                BRUND_TRY(reader.read_null());
            } else {
                BRUND_TRY(read_field(reader, static_cast<Key>(key), result));
            }
            // A null advances the position as well: in ["hi", null, ["h"]] the third element is
            // still read as the tokens.
            ++key;
        }
        BRUND_TRY(reader.finish());
        return result;
    }
    if (token != Token::Object) {
        return std::unexpected(reader.error_here("invalid type, expected a result object"));
    }
    BRUND_TRY(reader.begin_object());
    std::bitset<KeyCount> seen;
    std::string name;
    while (BRUND_TRY(reader.next_member(name))) {
        std::size_t key = 0;
        while (key < KeyCount && key_names[key] != name) {
            ++key;
        }
        // Unknown members are skipped whole, so additional fields in the library's output do not
        // break parsing.
        if (key == KeyCount) {
            BRUND_TRY(reader.skip_value());
            continue;
        }
        if (seen[key]) {
            return std::unexpected(reader.error_at_name(brund::json::duplicate_field(name)));
        }
        // Marked before the null test, so a field given first as null and then with a value still
        // counts as a duplicate.
        seen[key] = true;
        if (lenient && BRUND_TRY(reader.peek()) == Token::Null) {
            BRUND_TRY(reader.read_null());
            continue;
        }
        BRUND_TRY(read_field(reader, static_cast<Key>(key), result));
    }
    if (form == ResultForm::Checked && !seen[Text]) {
        return std::unexpected(reader.error_here(brund::json::missing_field("text")));
    }
    BRUND_TRY(reader.finish());
    return result;
}

// Lets Stream destroy its handle on every way out of offline_decode, including the early error
// returns.
struct OfflineStreamDeleter {
    void operator()(const SherpaOnnxOfflineStream* stream) const { SherpaOnnxDestroyOfflineStream(stream); }
};
using Stream = std::unique_ptr<const SherpaOnnxOfflineStream, OfflineStreamDeleter>;

std::expected<RawResult, AsrError> parse_library_result(const std::string& text) {
    auto result = raw_result_parse(text);
    if (!result) {
        return std::unexpected(AsrError::internal("unexpected sherpa-onnx result: " + result.error()));
    }
    return std::move(*result);
}

// The library's result text, released here; none for a stream without one.
class LibraryJson {
public:
    explicit LibraryJson(const char* json) : json_(json) {}
    // A copy would hold the same pointer, and the two destructors would release the text twice.
    LibraryJson(const LibraryJson&) = delete;
    LibraryJson& operator=(const LibraryJson&) = delete;
    ~LibraryJson() {
        if (json_ != nullptr) SherpaOnnxDestroyOfflineStreamResultJson(json_);
    }
    const char* get() const { return json_; }

private:
    const char* json_;
};

}  // namespace

// Rejects text with an embedded NUL, because a C string ends there: "a\0b" would reach the library
// as "a". The returned pointer comes from `strings`, which has to outlive its use.
std::expected<const char*, AsrError> config_cstring(std::string_view text, ConfigStrings& strings) {
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(AsrError::model_load("invalid string in model config"));
    }
    return strings.add(std::string(text));
}

// The path is checked as UTF-8 first and repaired only for the error message, never for the path
// handed on, since a repaired path would name a different file.
std::expected<const char*, AsrError> config_path_cstring(const std::filesystem::path& path,
                                                         ConfigStrings& strings) {
    const std::string& native = path.native();
    if (!brund::is_utf8(native)) {
        return std::unexpected(AsrError::model_load("non UTF-8 model path " + brund::to_valid_utf8(native)));
    }
    return config_cstring(native, strings);
}

// Overwrites provider, decoding method, path count and thread count whatever the caller set; a
// thread count of 0 or below becomes 1. `strings` is taken by value so that it lives until this
// function returns, and so through the native create call that reads the config's pointers.
std::expected<OfflineRecognizer, AsrError> offline_recognizer_create(
    SherpaOnnxOfflineRecognizerConfig& config, std::int32_t threads, ConfigStrings strings,
    std::string_view model_name, std::shared_ptr<SpeechShutdown> shutdown) {
    config.model_config.provider = BRUND_TRY(config_cstring("cpu", strings));
    config.decoding_method = BRUND_TRY(config_cstring("greedy_search", strings));
    config.max_active_paths = 4;
    config.model_config.num_threads = std::max(threads, 1);

    InferenceGuard guard = BRUND_TRY(shutdown->begin_inference());
    const SherpaOnnxOfflineRecognizer* recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
    guard.release();
    // A null handle is the only failure signal checked here, so the error can carry just the
    // model's name.
    if (recognizer == nullptr) {
        return std::unexpected(AsrError::model_load(std::string(model_name)));
    }
    // The shared_ptr's deleter destroys the native recognizer once, when the last owner lets go.
    return OfflineRecognizer(
        std::shared_ptr<const SherpaOnnxOfflineRecognizer>(
            recognizer, [](const SherpaOnnxOfflineRecognizer* r) { SherpaOnnxDestroyOfflineRecognizer(r); }),
        std::move(shutdown));
}

// Returns one result per chunk, at the same index, or a single error: one failing stream or
// unreadable result discards the whole batch.
std::expected<std::vector<RawResult>, AsrError> offline_decode(
    const OfflineRecognizer& recognizer, std::span<const std::span<const float>> chunks) {
    // Declared before the streams, so it is destroyed after them and still covers their release as
    // well as the decoding.
    InferenceGuard guard = BRUND_TRY(recognizer.shutdown().begin_inference());
    std::vector<Stream> streams;
    streams.reserve(chunks.size());
    for (const std::span<const float> chunk : chunks) {
        Stream stream(SherpaOnnxCreateOfflineStream(recognizer.native()));
        if (!stream) {
            return std::unexpected(AsrError::internal("sherpa-onnx could not create a stream"));
        }
        // The library takes the sample count as int32, so a longer chunk must be refused before
        // the cast below would change its length.
        if (chunk.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::unexpected(AsrError::internal("audio chunk too long for sherpa-onnx"));
        }
        SherpaOnnxAcceptWaveformOffline(stream.get(), sample_rate, chunk.data(),
                                        static_cast<std::int32_t>(chunk.size()));
        streams.push_back(std::move(stream));
    }
    // One stream uses the single-stream call and several are decoded as a batch. With no chunks
    // neither call is made and the result is an empty vector.
    if (streams.size() == 1) {
        SherpaOnnxDecodeOfflineStream(recognizer.native(), streams.front().get());
    } else if (streams.size() > 1) {
        std::vector<const SherpaOnnxOfflineStream*> handles;
        handles.reserve(streams.size());
        for (const Stream& stream : streams) {
            handles.push_back(stream.get());
        }
        SherpaOnnxDecodeMultipleOfflineStreams(recognizer.native(), handles.data(),
                                               static_cast<std::int32_t>(handles.size()));
    }
    std::vector<RawResult> results;
    results.reserve(streams.size());
    for (const Stream& stream : streams) {
        // The wrapper lives for one iteration, so the library's text is released after parsing
        // even when BRUND_TRY returns early.
        const LibraryJson json(SherpaOnnxGetOfflineStreamResultAsJson(stream.get()));
        results.push_back(BRUND_TRY(decode_recognizer_result(json.get())));
    }
    return results;
}

// The callable owns its recognizer, so the native handle lasts at least as long as the decoder and
// the caller need not keep its own copy.
ChunkDecoder recognizer_decoder(OfflineRecognizer recognizer) {
    return [recognizer = std::move(recognizer)](std::span<const std::span<const float>> chunks) {
        return offline_decode(recognizer, chunks);
    };
}

// Requires "text" and accepts only an object; the error is the parser's bare message.
std::expected<RawResult, std::string> raw_result_parse(std::string_view json) {
    auto result = parse_result(json, ResultForm::Checked);
    if (!result) {
        return std::unexpected(result.error().message());
    }
    return std::move(*result);
}

// Also accepts nulls and the positional array, and does not require "text", so "{}" gives a
// default result.
std::expected<RawResult, std::string> raw_result_from_text(std::string_view json) {
    auto result = parse_result(json, ResultForm::Lenient);
    if (!result) {
        return std::unexpected(result.error().message());
    }
    return std::move(*result);
}

// A null pointer counts as an empty result, but text that is present must hold a "text" field.
// Invalid UTF-8 is repaired before parsing.
std::expected<RawResult, AsrError> raw_result_from_json_text(const char* json) {
    if (json == nullptr) {
        return RawResult{};
    }
    return parse_library_result(brund::to_valid_utf8(json));
}

// Used by offline_decode for each stream. Unlike raw_result_from_json_text it tolerates a missing
// "text", though a null in place of a list still fails.
std::expected<RawResult, AsrError> decode_recognizer_result(const char* json) {
    if (json == nullptr) {
        return RawResult{};
    }
    auto result = parse_result(brund::to_valid_utf8(json), ResultForm::Plain);
    if (!result) {
        return std::unexpected(
            AsrError::internal("unexpected sherpa-onnx result: " + result.error().message()));
    }
    return std::move(*result);
}

// The strictest of the pointer readers: null is an error here, "text" is required, and the
// parser's detail is left out of the message.
std::expected<RawResult, AsrError> read_checked_result(const char* json) {
    if (json == nullptr) {
        return std::unexpected(AsrError::internal("missing sherpa-onnx result"));
    }
    auto result = parse_result(brund::to_valid_utf8(json), ResultForm::Checked);
    if (!result) {
        return std::unexpected(AsrError::internal("invalid sherpa-onnx result"));
    }
    return std::move(*result);
}

}  // namespace norv
