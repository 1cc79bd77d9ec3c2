// Our declarations of the speaker parts of the sherpa-onnx C API: the speaker
// embedding extractor (with the online-stream calls it feeds audio through)
// and the offline speaker diarization. Like sherpa_c_api.h they match release
// 1.13.8, and the asserts pin the x86-64 layout of every struct.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sherpa_c_api.h"

extern "C" {

// The two 4-byte integers share one 8-byte slot, so there is no padding: 8 + 4 + 4 + 8 = 24.
struct SherpaOnnxSpeakerEmbeddingExtractorConfig {
    const char* model;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
};

// The float ends at 12, but the pointer's alignment rounds the size up to 16. That is why
// num_threads of the enclosing struct starts at 16 and not at 12.
struct SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig {
    const char* model;
    // The hop between analysis windows, as a part of the window (0.1 to 1).
    float window_shift_ratio;
};

struct SherpaOnnxOfflineSpeakerSegmentationModelConfig {
    SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig pyannote;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
};

// With a positive num_clusters the number of speakers is fixed and threshold is ignored. Otherwise
// threshold decides where merging stops: a smaller value gives more speakers, a larger one fewer.
struct SherpaOnnxFastClusteringConfig {
    std::int32_t num_clusters;  // -1: the threshold decides
    float threshold;
    std::int32_t compute_confidence;
};

// Diarization runs in the order of the first three members: segmentation finds where someone
// speaks, embedding turns those parts into voice vectors, and clustering groups the vectors into
// speakers.
struct SherpaOnnxOfflineSpeakerDiarizationConfig {
    SherpaOnnxOfflineSpeakerSegmentationModelConfig segmentation;
    SherpaOnnxSpeakerEmbeddingExtractorConfig embedding;
    SherpaOnnxFastClusteringConfig clustering;
    // Speech shorter than min_duration_on is dropped, and a pause shorter than min_duration_off is
    // bridged.
    float min_duration_on;   // seconds
    float min_duration_off;  // seconds
};

struct SherpaOnnxOfflineSpeakerDiarizationSegment {
    float start;  // seconds
    float end;    // seconds
    // A cluster number counted from 0. It has meaning within one result only, so speaker 0 of two
    // recordings need not be the same person.
    std::int32_t speaker;
    float confidence;  // 0 unless the clustering computes it
};

// The stream type and the three stream functions may also be declared by the online recognizer's
// header. Repeating them is legal as long as the signatures stay identical; with C linkage a
// differing one would conflict, not overload.
struct SherpaOnnxOnlineStream;
struct SherpaOnnxSpeakerEmbeddingExtractor;
struct SherpaOnnxOfflineSpeakerDiarization;
struct SherpaOnnxOfflineSpeakerDiarizationResult;

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, std::int32_t sample_rate,
                                          const float* samples, std::int32_t n);
// Call this after the last samples and before asking whether the extractor is ready, so that the
// end of the audio is counted too.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);

// Returns null if the model cannot be loaded. The extractor has to stay alive while its streams
// are in use.
const SherpaOnnxSpeakerEmbeddingExtractor* SherpaOnnxCreateSpeakerEmbeddingExtractor(
    const SherpaOnnxSpeakerEmbeddingExtractorConfig* config);
void SherpaOnnxDestroySpeakerEmbeddingExtractor(const SherpaOnnxSpeakerEmbeddingExtractor* p);
// The length of every embedding from this extractor. The embedding array does not carry its own
// length, so callers need this value to read or copy it.
std::int32_t SherpaOnnxSpeakerEmbeddingExtractorDim(const SherpaOnnxSpeakerEmbeddingExtractor* p);
// The stream is released with SherpaOnnxDestroyOnlineStream, as the extractor has no destroy
// function of its own for it.
const SherpaOnnxOnlineStream* SherpaOnnxSpeakerEmbeddingExtractorCreateStream(
    const SherpaOnnxSpeakerEmbeddingExtractor* p);
// 1 when the stream holds enough audio for an embedding.
std::int32_t SherpaOnnxSpeakerEmbeddingExtractorIsReady(const SherpaOnnxSpeakerEmbeddingExtractor* p,
                                                        const SherpaOnnxOnlineStream* s);
// An array of Dim() floats, freed with ...DestroyEmbedding; null on failure.
const float* SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(const SherpaOnnxSpeakerEmbeddingExtractor* p,
                                                                 const SherpaOnnxOnlineStream* s);
void SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(const float* v);

const SherpaOnnxOfflineSpeakerDiarization* SherpaOnnxCreateOfflineSpeakerDiarization(
    const SherpaOnnxOfflineSpeakerDiarizationConfig* config);
void SherpaOnnxDestroyOfflineSpeakerDiarization(const SherpaOnnxOfflineSpeakerDiarization* sd);
// There is no sample rate parameter, so the samples must already be at the rate the models expect.
// The result is a separate object, released with SherpaOnnxOfflineSpeakerDiarizationDestroyResult.
const SherpaOnnxOfflineSpeakerDiarizationResult* SherpaOnnxOfflineSpeakerDiarizationProcess(
    const SherpaOnnxOfflineSpeakerDiarization* sd, const float* samples, std::int32_t n);
// Read the count before the result is destroyed: the sorted array has no terminator and is bounded
// by this number alone.
std::int32_t SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(
    const SherpaOnnxOfflineSpeakerDiarizationResult* r);
// An array of GetNumSegments() segments, freed with ...DestroySegment.
const SherpaOnnxOfflineSpeakerDiarizationSegment* SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(
    const SherpaOnnxOfflineSpeakerDiarizationResult* r);
void SherpaOnnxOfflineSpeakerDiarizationDestroySegment(const SherpaOnnxOfflineSpeakerDiarizationSegment* s);
// Does not free the array from SortByStartTime, which needs its own DestroySegment call.
void SherpaOnnxOfflineSpeakerDiarizationDestroyResult(const SherpaOnnxOfflineSpeakerDiarizationResult* r);

}  // extern "C"

static_assert(sizeof(SherpaOnnxSpeakerEmbeddingExtractorConfig) == 24);
static_assert(offsetof(SherpaOnnxSpeakerEmbeddingExtractorConfig, num_threads) == 8);
static_assert(offsetof(SherpaOnnxSpeakerEmbeddingExtractorConfig, debug) == 12);
static_assert(offsetof(SherpaOnnxSpeakerEmbeddingExtractorConfig, provider) == 16);

static_assert(sizeof(SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig) == 16);
static_assert(offsetof(SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig, window_shift_ratio) == 8);

static_assert(sizeof(SherpaOnnxOfflineSpeakerSegmentationModelConfig) == 32);
static_assert(offsetof(SherpaOnnxOfflineSpeakerSegmentationModelConfig, num_threads) == 16);
static_assert(offsetof(SherpaOnnxOfflineSpeakerSegmentationModelConfig, debug) == 20);
static_assert(offsetof(SherpaOnnxOfflineSpeakerSegmentationModelConfig, provider) == 24);

// Only 4-byte members, so the alignment is 4 and the size stays 12 without padding.
static_assert(sizeof(SherpaOnnxFastClusteringConfig) == 12);
static_assert(offsetof(SherpaOnnxFastClusteringConfig, threshold) == 4);
static_assert(offsetof(SherpaOnnxFastClusteringConfig, compute_confidence) == 8);

// The members end at 76, and the pointers inside the nested structs round the size up to 80.
// clustering ends at 68, where min_duration_on follows directly.
static_assert(sizeof(SherpaOnnxOfflineSpeakerDiarizationConfig) == 80);
static_assert(offsetof(SherpaOnnxOfflineSpeakerDiarizationConfig, embedding) == 32);
static_assert(offsetof(SherpaOnnxOfflineSpeakerDiarizationConfig, clustering) == 56);
static_assert(offsetof(SherpaOnnxOfflineSpeakerDiarizationConfig, min_duration_on) == 68);
static_assert(offsetof(SherpaOnnxOfflineSpeakerDiarizationConfig, min_duration_off) == 72);

static_assert(sizeof(SherpaOnnxOfflineSpeakerDiarizationSegment) == 16);
static_assert(offsetof(SherpaOnnxOfflineSpeakerDiarizationSegment, end) == 4);
static_assert(offsetof(SherpaOnnxOfflineSpeakerDiarizationSegment, speaker) == 8);
static_assert(offsetof(SherpaOnnxOfflineSpeakerDiarizationSegment, confidence) == 12);
