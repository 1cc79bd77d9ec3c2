// Our declarations of the parts of the sherpa-onnx C API that norv calls. The
// library ships no header; these match release 1.13.8 (the one the build
// fetches), and the asserts below pin the x86-64 layout of every struct, so a
// change of release that moves a member fails to compile instead of
// corrupting memory.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Shared by the online and the offline recognizer's configuration.
struct SherpaOnnxFeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

struct SherpaOnnxSileroVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    std::int32_t window_size;
    float max_speech_duration;
};

// Same members as the Silero one; norv leaves it unset.
struct SherpaOnnxTenVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    std::int32_t window_size;
    float max_speech_duration;
};

struct SherpaOnnxVadModelConfig {
    SherpaOnnxSileroVadModelConfig silero_vad;
    std::int32_t sample_rate;
    std::int32_t num_threads;
    const char* provider;
    std::int32_t debug;
    SherpaOnnxTenVadModelConfig ten_vad;
};

struct SherpaOnnxSpeechSegment {
    std::int32_t start;  // first sample, counted from the first sample fed
    float* samples;
    std::int32_t n;
};

struct SherpaOnnxVoiceActivityDetector;

const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(
    const SherpaOnnxVadModelConfig* config, float buffer_size_in_seconds);
void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* p);
void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector* p,
                                                   const float* samples, std::int32_t n);
std::int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector* p);
std::int32_t SherpaOnnxVoiceActivityDetectorDetected(const SherpaOnnxVoiceActivityDetector* p);
void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* p);
const SherpaOnnxSpeechSegment* SherpaOnnxVoiceActivityDetectorFront(const SherpaOnnxVoiceActivityDetector* p);
void SherpaOnnxDestroySpeechSegment(const SherpaOnnxSpeechSegment* p);
void SherpaOnnxVoiceActivityDetectorFlush(const SherpaOnnxVoiceActivityDetector* p);
void SherpaOnnxVoiceActivityDetectorReset(const SherpaOnnxVoiceActivityDetector* p);

const char* SherpaOnnxGetVersionStr();

}  // extern "C"

static_assert(sizeof(void*) == 8, "the layouts below are those of x86-64");

static_assert(sizeof(SherpaOnnxSileroVadModelConfig) == 32);
static_assert(offsetof(SherpaOnnxSileroVadModelConfig, threshold) == 8);
static_assert(offsetof(SherpaOnnxSileroVadModelConfig, min_silence_duration) == 12);
static_assert(offsetof(SherpaOnnxSileroVadModelConfig, min_speech_duration) == 16);
static_assert(offsetof(SherpaOnnxSileroVadModelConfig, window_size) == 20);
static_assert(offsetof(SherpaOnnxSileroVadModelConfig, max_speech_duration) == 24);
static_assert(sizeof(SherpaOnnxTenVadModelConfig) == 32);

static_assert(sizeof(SherpaOnnxVadModelConfig) == 88);
static_assert(offsetof(SherpaOnnxVadModelConfig, sample_rate) == 32);
static_assert(offsetof(SherpaOnnxVadModelConfig, num_threads) == 36);
static_assert(offsetof(SherpaOnnxVadModelConfig, provider) == 40);
static_assert(offsetof(SherpaOnnxVadModelConfig, debug) == 48);
static_assert(offsetof(SherpaOnnxVadModelConfig, ten_vad) == 56);

static_assert(sizeof(SherpaOnnxFeatureConfig) == 8);
static_assert(sizeof(SherpaOnnxHomophoneReplacerConfig) == 24);
static_assert(sizeof(SherpaOnnxSpeechSegment) == 24);
static_assert(offsetof(SherpaOnnxSpeechSegment, samples) == 8);
static_assert(offsetof(SherpaOnnxSpeechSegment, n) == 16);
