// Microbenchmarks of tapereader's hot loops on one chunk of a tape signal,
// in bytes per second, next to memcpy of the same buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/zx81.h"
#include "tapereader/bit_follower.h"
#include "tapereader/classifier.h"
#include "tapereader/normalizer.h"

using namespace tapereader;

namespace {

// Timing of the generated signal, as tapewriter lays it out (samples).
constexpr int gap_samples = 29;
constexpr size_t one_train_samples = zx81::train_samples(zx81::pulses_per_one);
constexpr size_t zero_train_samples = zx81::train_samples(zx81::pulses_per_zero);
// Default threshold of tapereader (twice the distance from the centre line).
constexpr int32_t default_threshold = 30;
// nfill, n0 and n1 that tapereader measures on such a signal (samples).
constexpr int32_t signal_nfill = 30;
constexpr int32_t signal_n0 = 55;
constexpr int32_t signal_n1 = 87;
// Default tolerance divisor of the classifier.
constexpr int32_t default_k = 3;

// returns one chunk of raw tape signal made of pseudo-random bits.
std::vector<unsigned char> make_raw_chunk() {
    std::vector<unsigned char> raw;
    raw.reserve(chunk_samples);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    while (raw.size() < chunk_samples) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        size_t train = (x >> 63) ? one_train_samples : zero_train_samples;
        for (int i = 0; i < gap_samples; ++i) raw.push_back(zx81::silence_level);
        for (size_t i = 0; i < train; ++i) raw.push_back(zx81::pulse_wave[i % sizeof zx81::pulse_wave]);
    }
    raw.resize(chunk_samples);
    return raw;
}

// returns the chunk thresholded with the default threshold.
std::vector<unsigned char> make_thresholded_chunk() {
    std::vector<unsigned char> buf = make_raw_chunk();
    unsigned char table[256];
    make_threshold_table(default_threshold, table);
    apply_threshold(table, buf.data(), static_cast<uint32_t>(buf.size()));
    return buf;
}

// returns the chunk as the war file holds it: thresholded and gap-filled.
std::vector<unsigned char> make_war_chunk() {
    std::vector<unsigned char> buf = make_thresholded_chunk();
    gap_fill(buf.data(), static_cast<uint32_t>(buf.size()), signal_nfill);
    return buf;
}

// memcpy of one chunk: the floor of every pass over it.
void bm_memcpy(benchmark::State& state) {
    std::vector<unsigned char> src = make_raw_chunk(), dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(src.size()));
}

// thresholding of one chunk in place through the 256-entry table (the
// reference; its cost does not depend on the values).
void bm_threshold_table(benchmark::State& state) {
    std::vector<unsigned char> buf = make_raw_chunk();
    unsigned char table[256];
    make_threshold_table(default_threshold, table);
    for (auto _ : state) {
        apply_threshold(table, buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buf.size()));
}

// thresholding of one chunk in place by the signal level, as tapereader does it.
void bm_threshold(benchmark::State& state) {
    std::vector<unsigned char> buf = make_raw_chunk();
    const uint32_t level = signal_level(default_threshold);
    for (auto _ : state) {
        apply_signal_level(level, buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buf.size()));
}

// gap fill of one thresholded chunk; the fresh copy before each pass is not timed.
void bm_gap_fill(benchmark::State& state) {
    const std::vector<unsigned char> thresholded = make_thresholded_chunk();
    std::vector<unsigned char> buf(thresholded.size());
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(buf.data(), thresholded.data(), buf.size());
        state.ResumeTiming();
        gap_fill(buf.data(), static_cast<uint32_t>(buf.size()), signal_nfill);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buf.size()));
}

// thresholding and gap fill of one raw chunk in one pass (what tapereader
// runs once the timing is known); the fresh copy before each pass is not timed.
void bm_threshold_and_fill(benchmark::State& state) {
    const std::vector<unsigned char> raw = make_raw_chunk();
    std::vector<unsigned char> buf(raw.size());
    const uint32_t level = signal_level(default_threshold);
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(buf.data(), raw.data(), buf.size());
        state.ResumeTiming();
        threshold_and_fill(level, buf.data(), static_cast<uint32_t>(buf.size()), signal_nfill);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buf.size()));
}

// classification of one chunk of war bytes into bits.
void bm_classify(benchmark::State& state) {
    const std::vector<unsigned char> war = make_war_chunk();
    BitTiming timing;
    timing.nfill = signal_nfill;
    timing.n0 = signal_n0;
    timing.n1 = signal_n1;
    const BitWindows w = make_windows(timing, default_k);
    int64_t bits = 0;
    for (auto _ : state) {
        ClassifierState s;
        size_t at = 0;
        while (at < war.size()) {
            char closed = 0;
            at += walk_war_bytes(w, s, war.data() + at, war.size() - at, closed);
            bits += closed != 0;
        }
        benchmark::DoNotOptimize(bits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(war.size()));
}

// classification of one chunk of war bytes into bits, a whole block at a
// time (what tapereader runs while the war file is made).
void bm_classify_block(benchmark::State& state) {
    const std::vector<unsigned char> war = make_war_chunk();
    BitTiming timing;
    timing.nfill = signal_nfill;
    timing.n0 = signal_n0;
    timing.n1 = signal_n1;
    const BitWindows w = make_windows(timing, default_k);
    int64_t bits = 0;
    for (auto _ : state) {
        ClassifierState s;
        walk_war_block(w, s, war.data(), war.size(), [&bits](char c, int64_t) { bits += c; });
        benchmark::DoNotOptimize(bits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(war.size()));
}

// one chunk as tapereader makes it once the timing is known: raw samples
// streamed in blocks of 128 KiB through thresholding, the gap fill and the
// bit follower's walk, war values out; a fresh follower before each pass is not timed.
void bm_chunk_stream(benchmark::State& state) {
    constexpr size_t block = 128 * 1024;
    const std::vector<unsigned char> raw = make_raw_chunk();
    const std::vector<unsigned char> war_before = make_war_chunk();
    std::vector<unsigned char> war(raw.size() + 128);
    BitTiming timing;
    timing.nfill = signal_nfill;
    timing.n0 = signal_n0;
    timing.n1 = signal_n1;
    DecoderOptions opt;
    for (auto _ : state) {
        state.PauseTiming();
        BitFollower follower;
        follower_take(follower, opt, timing, war_before.data(), 4096);  // armed by a first stretch
        state.ResumeTiming();
        ChunkStream cs;
        chunk_stream_begin(cs, opt, timing, follower);
        uint32_t made = 0;
        for (size_t at = 0; at < raw.size(); at += block)
            made += chunk_stream_take(cs, raw.data() + at, static_cast<uint32_t>(std::min(block, raw.size() - at)),
                                      war.data() + made);
        made += chunk_stream_end(cs, war.data() + made);
        benchmark::DoNotOptimize(made);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(raw.size()));
}

}  // namespace

BENCHMARK(bm_memcpy);
BENCHMARK(bm_threshold_table);
BENCHMARK(bm_threshold);
BENCHMARK(bm_gap_fill);
BENCHMARK(bm_threshold_and_fill);
BENCHMARK(bm_classify);
BENCHMARK(bm_classify_block);
BENCHMARK(bm_chunk_stream);

BENCHMARK_MAIN();
