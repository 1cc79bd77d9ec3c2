// Our declarations of the sherpa-onnx online (streaming) recognizer, release
// 1.13.8, in the style of sherpa_c_api.h: exactly the structs and functions
// norv calls, with the x86-64 layout pinned by the asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Config structs cross into the library by address, so the order, type and padding of their
// members are the binary interface. A field added, dropped or moved here would make the library
// read the wrong bytes, while the call itself would still compile.
struct SherpaOnnxOnlineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct SherpaOnnxOnlineParaformerModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOnlineZipformer2CtcModelConfig {
    const char* model;
};

// This struct and SherpaOnnxOnlineToneCtcModelConfig have no size assert of their own. The offsets
// 120 and 128 and the total of 136 in SherpaOnnxOnlineModelConfig hold each to one 8-byte pointer.
struct SherpaOnnxOnlineNemoCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineToneCtcModelConfig {
    const char* model;
};

// Each model family has its own slot. Value-initialise the struct before filling one slot, so that
// the paths of the others are null rather than garbage.
struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineParaformerModelConfig paraformer;
    SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
    const char* tokens;
    // Four bytes of padding follow, because a pointer must start on a multiple of 8: num_threads
    // ends at 60 and provider starts at 64. The same happens after debug and tokens_buf_size.
    std::int32_t num_threads;
    const char* provider;
    std::int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* tokens_buf;
    std::int32_t tokens_buf_size;
    SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
    SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
};

struct SherpaOnnxOnlineCtcFstDecoderConfig {
    const char* graph;
    std::int32_t max_active;
};

// The types of feat_config and hr are not declared in this header, so their declarations must come
// before it. They have to take 8 and 24 bytes: model_config starts at 8, and hr runs from 248 to
// the end at 272.
struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    // Has an effect with modified_beam_search only; greedy_search follows a single path.
    std::int32_t max_active_paths;
    std::int32_t enable_endpoint;
    // The three rules count in seconds, apply only when enable_endpoint is set, and one of them is
    // enough to end an utterance. Rule 1 accepts trailing silence even if nothing was recognized,
    // rule 2 needs some recognized text first, and rule 3 looks at the length alone.
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    const char* hotwords_buf;
    std::int32_t hotwords_buf_size;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Opaque handles: they are used through pointers only and released with the library's own destroy
// functions, never with delete.
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

// Returns null when the recognizer cannot be built, so the result has to be tested before a stream
// is made from it.
const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer);
// A stream holds the state of one audio session, while the recognizer holds the model and can
// serve several streams.
const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);
void SherpaOnnxOnlineStreamSetOption(const SherpaOnnxOnlineStream* stream, const char* key,
                                     const char* value);
// Takes mono samples scaled to -1 to 1 and only queues them; recognition advances in
// SherpaOnnxDecodeOnlineStream.
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, std::int32_t sample_rate,
                                          const float* samples, std::int32_t n);
// No audio may follow this call. The frames still queued need another round of ready checks and
// decoding before the final result is read.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);
std::int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* recognizer,
                                           const SherpaOnnxOnlineStream* stream);
// Requires that SherpaOnnxIsOnlineStreamReady has just returned nonzero for this stream. One call
// runs one step, so callers loop over the pair until the stream is no longer ready.
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer,
                                  const SherpaOnnxOnlineStream* stream);
// The caller owns the string and returns it through SherpaOnnxDestroyOnlineStreamResultJson.
const char* SherpaOnnxGetOnlineStreamResultAsJson(const SherpaOnnxOnlineRecognizer* recognizer,
                                                  const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyOnlineStreamResultJson(const char* json);
std::int32_t SherpaOnnxOnlineStreamIsEndpoint(const SherpaOnnxOnlineRecognizer* recognizer,
                                              const SherpaOnnxOnlineStream* stream);
// Starts a new utterance on the same stream, typically after an endpoint. Read the result first,
// since the reset discards it.
void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer* recognizer,
                                 const SherpaOnnxOnlineStream* stream);

}  // extern "C"

// Each offset asserted here counts 8 bytes per pointer, so a 32-bit build has to stop.
static_assert(sizeof(void*) == 8, "the layouts below are those of x86-64");

static_assert(sizeof(SherpaOnnxOnlineTransducerModelConfig) == 24);
static_assert(sizeof(SherpaOnnxOnlineParaformerModelConfig) == 16);
static_assert(sizeof(SherpaOnnxOnlineZipformer2CtcModelConfig) == 8);

static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, paraformer) == 24);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, zipformer2_ctc) == 40);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens) == 48);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, num_threads) == 56);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, provider) == 64);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, debug) == 72);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, model_type) == 80);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, modeling_unit) == 88);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, bpe_vocab) == 96);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf) == 104);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf_size) == 112);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, nemo_ctc) == 120);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, t_one_ctc) == 128);

static_assert(sizeof(SherpaOnnxOnlineCtcFstDecoderConfig) == 16);

static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, model_config) == 8);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, decoding_method) == 144);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, max_active_paths) == 152);
// Five 4-byte fields fill 152 to 172, and 4 bytes of padding then bring hotwords_file to 176.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, enable_endpoint) == 156);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule1_min_trailing_silence) == 160);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule2_min_trailing_silence) == 164);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule3_min_utterance_length) == 168);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_file) == 176);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_score) == 184);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, ctc_fst_decoder_config) == 192);
// ctc_fst_decoder_config takes 16 bytes from 192, of which the last 4 are padding after
// max_active.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule_fsts) == 208);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule_fars) == 216);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, blank_penalty) == 224);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf) == 232);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf_size) == 240);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hr) == 248);
