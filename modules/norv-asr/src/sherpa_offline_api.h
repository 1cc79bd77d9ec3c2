// Our declarations of the offline recognizer of the sherpa-onnx C API, release
// 1.13.8. The library fills and reads these records by offset, so every struct
// of the configuration is declared whole, in the release's member order, and
// the asserts below pin the x86-64 layout: a release that adds or moves a
// member fails to compile instead of reading our memory wrongly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sherpa_c_api.h"

extern "C" {

// parakeet_recognizer_create fills this one with the paths of three model files. The struct only
// borrows its pointers, so the strings behind them must stay alive while the library reads the
// configuration.
struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// Even a struct that norv's Parakeet setup leaves null takes its 8 bytes in the model
// configuration; without it every later member would move forward.
struct SherpaOnnxOfflineParaformerModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    const char* model;
};

// Four pointers take 32 bytes and three 4-byte integers 12. The total of 44 is padded to 48,
// because the struct has to end on a pointer's 8-byte boundary.
struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    std::int32_t tail_paddings;
    std::int32_t enable_token_timestamps;
    std::int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineTdnnModelConfig {
    const char* model;
};

// Two pointers and one integer make 20 bytes, padded to 24.
struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    std::int32_t use_itn;
};

// Five pointers and nothing else, so 40 bytes with no padding.
struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
    const char* model;
};

// The integer after four pointers ends at 36 and the struct is padded to 40.
struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    std::int32_t use_pnc;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
    const char* model;
};

// Six pointers fill 48 bytes, and the four 4-byte members after them end at 64, so `language`
// follows without a gap. `itn` stands alone before a pointer, so 4 bytes of padding follow it.
struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    const char* language;
    std::int32_t itn;
    const char* hotwords;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
    const char* model;
};

// Here five 4-byte members follow four pointers and end at 52; `hotwords` needs an 8-byte boundary
// and so starts at 56.
struct SherpaOnnxOfflineQwen3ASRModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    std::int32_t max_total_len;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    const char* hotwords;
};

// The two integers share one 8-byte slot, so three pointers and the pair give 32 bytes with no
// padding.
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    std::int32_t use_punct;
    std::int32_t use_itn;
};

// Holds the settings of every model family by value, one after another, so the size of each struct
// above decides where all later members lie. For Parakeet only `transducer`, `tokens` and
// `model_type` are set in parakeet_recognizer_create. Adding, removing or reordering a member here
// changes what the library reads at every offset behind it.
struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    const char* tokens;
    // parakeet_recognizer_create does not write this member itself; it passes its thread count to
    // offline_recognizer_create beside the configuration.
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
    // Set to "nemo_transducer" for Parakeet.
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineDolphinModelConfig dolphin;
    SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
    SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
    SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

// A pointer and a float make 12 bytes, padded to 16.
struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

// The whole record passed to SherpaOnnxCreateOfflineRecognizer. Start from a zeroed one, as
// parakeet_recognizer_create does: a member left uninitialised would hand the library a stray
// pointer or number.
struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    // A 4-byte member between pointers, as are `hotwords_score` and `blank_penalty` further down:
    // each is followed by 4 bytes of padding.
    std::int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Declared but never defined here, so our code can hold pointers to these two types but cannot
// create, copy or look into them. Their lifetime runs wholly through the create and destroy
// functions below.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

// The caller owns the returned recognizer and gives it back through
// SherpaOnnxDestroyOfflineRecognizer, not through delete, since the type is incomplete here.
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);
// One stream carries one piece of audio. The order is create, accept the samples, decode, read the
// result, destroy.
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);
// `n` counts floats, not bytes, and is 32-bit, so a size_t length has to be checked or bounded
// before it is narrowed.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, std::int32_t sample_rate,
                                     const float* samples, std::int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);
// Decodes `n` streams in one call. `streams` points to an array of pointers; the streams are const
// but the array is not, so a const array of pointers will not convert.
void SherpaOnnxDecodeMultipleOfflineStreams(const SherpaOnnxOfflineRecognizer* recognizer,
                                            const SherpaOnnxOfflineStream** streams, std::int32_t n);
// The text is allocated by the library: copy what is needed, then release it with
// SherpaOnnxDestroyOfflineStreamResultJson rather than free or delete.
const char* SherpaOnnxGetOfflineStreamResultAsJson(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineStreamResultJson(const char* json);

}  // extern "C"

// Sizes matter as much as offsets, because these structs are embedded by value: one that grew by 8
// bytes would shift everything behind it in the model configuration.
static_assert(sizeof(SherpaOnnxOfflineTransducerModelConfig) == 24);
static_assert(sizeof(SherpaOnnxOfflineParaformerModelConfig) == 8);
static_assert(sizeof(SherpaOnnxOfflineNemoEncDecCtcModelConfig) == 8);

static_assert(sizeof(SherpaOnnxOfflineWhisperModelConfig) == 48);
// Offsets catch what a size cannot: exchanging `language` and `task` would leave the struct at 48
// bytes.
static_assert(offsetof(SherpaOnnxOfflineWhisperModelConfig, language) == 16);
static_assert(offsetof(SherpaOnnxOfflineWhisperModelConfig, task) == 24);
static_assert(offsetof(SherpaOnnxOfflineWhisperModelConfig, tail_paddings) == 32);
static_assert(offsetof(SherpaOnnxOfflineWhisperModelConfig, enable_token_timestamps) == 36);
static_assert(offsetof(SherpaOnnxOfflineWhisperModelConfig, enable_segment_timestamps) == 40);

static_assert(sizeof(SherpaOnnxOfflineTdnnModelConfig) == 8);
static_assert(sizeof(SherpaOnnxOfflineSenseVoiceModelConfig) == 24);
static_assert(offsetof(SherpaOnnxOfflineSenseVoiceModelConfig, use_itn) == 16);
static_assert(sizeof(SherpaOnnxOfflineMoonshineModelConfig) == 40);
static_assert(sizeof(SherpaOnnxOfflineFireRedAsrModelConfig) == 16);
static_assert(sizeof(SherpaOnnxOfflineDolphinModelConfig) == 8);
static_assert(sizeof(SherpaOnnxOfflineZipformerCtcModelConfig) == 8);
static_assert(sizeof(SherpaOnnxOfflineCanaryModelConfig) == 40);
static_assert(offsetof(SherpaOnnxOfflineCanaryModelConfig, use_pnc) == 32);
static_assert(sizeof(SherpaOnnxOfflineWenetCtcModelConfig) == 8);
static_assert(sizeof(SherpaOnnxOfflineOmnilingualAsrCtcModelConfig) == 8);
static_assert(sizeof(SherpaOnnxOfflineMedAsrCtcModelConfig) == 8);

static_assert(sizeof(SherpaOnnxOfflineFunASRNanoModelConfig) == 88);
static_assert(offsetof(SherpaOnnxOfflineFunASRNanoModelConfig, max_new_tokens) == 48);
static_assert(offsetof(SherpaOnnxOfflineFunASRNanoModelConfig, temperature) == 52);
static_assert(offsetof(SherpaOnnxOfflineFunASRNanoModelConfig, top_p) == 56);
static_assert(offsetof(SherpaOnnxOfflineFunASRNanoModelConfig, seed) == 60);
static_assert(offsetof(SherpaOnnxOfflineFunASRNanoModelConfig, language) == 64);
// `itn` ends at 76, and the padding up to 80 puts `hotwords` on its boundary; its 8 bytes bring
// the size to 88.
static_assert(offsetof(SherpaOnnxOfflineFunASRNanoModelConfig, itn) == 72);
static_assert(offsetof(SherpaOnnxOfflineFunASRNanoModelConfig, hotwords) == 80);

static_assert(sizeof(SherpaOnnxOfflineFireRedAsrCtcModelConfig) == 8);

static_assert(sizeof(SherpaOnnxOfflineQwen3ASRModelConfig) == 64);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, max_total_len) == 32);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, max_new_tokens) == 36);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, temperature) == 40);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, top_p) == 44);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, seed) == 48);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, hotwords) == 56);

static_assert(sizeof(SherpaOnnxOfflineCohereTranscribeModelConfig) == 32);
static_assert(offsetof(SherpaOnnxOfflineCohereTranscribeModelConfig, use_punct) == 24);
static_assert(offsetof(SherpaOnnxOfflineCohereTranscribeModelConfig, use_itn) == 28);

// The last member starts at 472 and takes 32 bytes, which gives 504. Each offset below is the
// previous one plus that member's size: `whisper` at 40 plus 48 puts `tdnn` at 88.
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, paraformer) == 24);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, nemo_ctc) == 32);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, whisper) == 40);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tdnn) == 88);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tokens) == 96);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, num_threads) == 104);
// `num_threads` and `debug` fill 104 to 112 together, so `provider` follows without padding.
static_assert(offsetof(SherpaOnnxOfflineModelConfig, debug) == 108);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, provider) == 112);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, model_type) == 120);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, modeling_unit) == 128);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, bpe_vocab) == 136);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, telespeech_ctc) == 144);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, sense_voice) == 152);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, moonshine) == 176);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, fire_red_asr) == 216);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, dolphin) == 232);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, zipformer_ctc) == 240);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, canary) == 248);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, wenet_ctc) == 288);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, omnilingual) == 296);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, medasr) == 304);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, funasr_nano) == 312);
// 312 plus the 88 bytes of `funasr_nano`.
static_assert(offsetof(SherpaOnnxOfflineModelConfig, fire_red_asr_ctc) == 400);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, qwen3_asr) == 408);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 472);

static_assert(sizeof(SherpaOnnxOfflineLMConfig) == 16);
static_assert(offsetof(SherpaOnnxOfflineLMConfig, scale) == 8);

// The model configuration starts at 8 and takes 504 bytes, so `lm_config` lies at 512. A change to
// any model struct's size therefore shows up here as well.
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config) == 8);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, max_active_paths) == 536);
// `max_active_paths` ends at 540, and 4 bytes of padding bring this pointer to 544.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hotwords_file) == 544);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hotwords_score) == 552);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, rule_fsts) == 560);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, rule_fars) == 568);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, blank_penalty) == 576);
// The final 24 bytes, three pointers, run from 584 to the full size of 608.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr) == 584);
