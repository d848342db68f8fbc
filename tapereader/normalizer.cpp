#include "tapereader/normalizer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/checked_file.h"
#include "common/text.h"
#include "common/zx81.h"
#include "tapereader/bit_follower.h"
#include "tapereader/burst_timing.h"
#include "tapereader/decoder.h"
#include "tapereader/report_collect.h"
#include "tapereader/sample_source.h"
#include "tapereader/signal_mask.h"

namespace tapereader {

void make_threshold_table(int32_t threshold, unsigned char table[256]) {
    for (int s = 0; s < 256; ++s) {
        int v = s >= zx81::silence_level ? s : 255 - s;  // 128..255
        int distance = 2 * v - 256;                        // 0..254, twice the distance from centre
        table[s] = distance >= threshold ? zx81::war_signal : zx81::war_silence;
    }
}

void apply_threshold(const unsigned char table[256], unsigned char* buf, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) buf[i] = table[buf[i]];
}

uint32_t signal_level(int32_t threshold) {
    uint32_t level = zx81::silence_level;
    while (level < 256 && 2 * static_cast<int32_t>(level) - 256 < threshold) ++level;
    return level;
}

namespace {

// Samples thresholded per step: a fixed count, so that the compiler turns
// the step into vector instructions.
constexpr uint32_t threshold_step = 64;

// rewrites n samples (n at most threshold_step) by the level.
inline void threshold_samples(unsigned char level, unsigned char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char s = p[i];
        const unsigned char folded = (s & 0x80) ? s : static_cast<unsigned char>(~s);
        p[i] = folded >= level ? zx81::war_signal : zx81::war_silence;
    }
}

}  // namespace

void apply_signal_level(uint32_t level, unsigned char* buf, uint32_t n) {
    if (n == 0) return;
    if (level > 255) {
        memset(buf, zx81::war_silence, n);
        return;
    }
    const unsigned char lv = static_cast<unsigned char>(level);
    uint32_t i = 0;
    for (; i + threshold_step <= n; i += threshold_step) threshold_samples(lv, buf + i, threshold_step);
    threshold_samples(lv, buf + i, n - i);
}

AnalysisWindow analysis_window(uint32_t bread) {
    uint32_t half = bread / 2;
    return AnalysisWindow{half, half + half / 2};
}

int32_t measure_nfill(const unsigned char* buf, uint32_t first, uint32_t end) {
    uint32_t longest = 0, run = 0;
    for (uint32_t i = first; i < end; ++i) {
        if (buf[i] != zx81::war_silence) {
            if (run > longest) longest = run;
            run = 0;
        } else {
            ++run;
        }
    }
    return static_cast<int32_t>(longest);
}

namespace {

// The word-parallel gap fill serves fill limits up to this many samples
// (every run it fills then lies within one mask and its two neighbours);
// larger limits walk from silent run to silent run.
constexpr uint32_t max_parallel_lim = mask_bits;

#if !defined(__SSE2__)
// A word of signal bytes.
constexpr uint64_t signal_bytes = 0x0101010101010101ull * zx81::war_signal;

// The bytes of a word: entry g has byte j all ones where bit j of g is set.
struct ByteMasks {
    uint64_t of[256];
};

// returns the byte masks of all 256 bit patterns.
constexpr ByteMasks make_byte_masks() {
    ByteMasks t{};
    for (int g = 0; g < 256; ++g)
        for (int j = 0; j < 8; ++j)
            if (g & (1 << j)) t.of[g] |= 0xFFull << (8 * j);
    return t;
}

constexpr ByteMasks byte_masks = make_byte_masks();
#endif

// The gap fill as a closing of the signal: a silent sample is filled when
// every stretch of lim samples that holds it also holds a signal sample, that
// is, when it lies in a silent run shorter than lim with signal on both sides.
// Both steps double their reach shift by shift, over a pair of mask words.

// The most shifts a reach of up to 64 samples takes (1, 2, 4 ... 32).
constexpr int max_reach_steps = 6;

// The shifts that take the reach of a dilation or erosion from 1 to lim,
// doubling it while it can: for lim 7 they are 1, 2 and 3.
struct ReachSteps {
    uint32_t k[max_reach_steps] = {};
    int count = 0;
};

// returns the shifts for lim (2 to 64): 1, 2, 4 ... while the reach can
// double, then the one that takes it to lim.
inline ReachSteps reach_steps(uint32_t lim) {
    ReachSteps r;
    for (uint32_t reach = 1; reach < lim; r.count++) {
        r.k[r.count] = 2 * reach <= lim ? reach : lim - reach;
        reach += r.k[r.count];
    }
    return r;
}

// returns the dilation of the word hi (the word before it is lo): bit i set
// when a signal lies 0 to lim - 1 samples before i, for the Steps shifts k of lim.
template <int Steps>
inline uint64_t dilate(uint64_t lo, uint64_t hi, const uint32_t* k) {
#pragma GCC unroll 6
    for (int t = 0; t < Steps; ++t) {
        hi |= (hi << k[t]) | (lo >> (mask_bits - k[t]));
        lo |= lo << k[t];
    }
    return hi;
}

// returns the erosion of the dilated word lo (the dilated word after it is
// hi): bit i set when the dilation holds all of i to i + lim - 1.
template <int Steps>
inline uint64_t erode(uint64_t lo, uint64_t hi, const uint32_t* k) {
#pragma GCC unroll 6
    for (int t = 0; t < Steps; ++t) {
        lo &= (lo >> k[t]) | (hi << (mask_bits - k[t]));
        hi &= hi >> k[t];
    }
    return lo;
}

// sets to signal the samples of p[0, n) (n at most 64) whose bit is set in
// fill; those samples are silent (0), so the signal value is or-ed in.
inline void apply_fill(unsigned char* p, uint64_t fill, uint32_t n) {
    if (n < mask_bits) {
        for (uint32_t j = 0; j < n; ++j)
            if (fill & (1ull << j)) p[j] = zx81::war_signal;
        return;
    }
#if defined(__SSE2__)
    // byte j of each 16 tests bit j % 8 of the low or the high byte of 16 fill bits
    const __m128i bit_of_byte = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i signal = _mm_set1_epi8(static_cast<char>(zx81::war_signal));
    // every lane is or-ed, filled or not: cheaper than a branch per lane
    __m128i* at = reinterpret_cast<__m128i*>(p);
    for (uint32_t k = 0; k < mask_bits / 16; ++k) {
        __m128i spread = _mm_cvtsi32_si128(static_cast<int>((fill >> (16 * k)) & 0xFFFFu));
        spread = _mm_unpacklo_epi8(spread, spread);   // lo lo hi hi
        spread = _mm_unpacklo_epi16(spread, spread);  // lo x4, hi x4
        spread = _mm_unpacklo_epi32(spread, spread);  // lo x8, hi x8
        const __m128i chosen = _mm_cmpeq_epi8(_mm_and_si128(spread, bit_of_byte), bit_of_byte);
        _mm_storeu_si128(at + k, _mm_or_si128(_mm_loadu_si128(at + k), _mm_and_si128(chosen, signal)));
    }
#else
    for (uint32_t k = 0; k < mask_bits / 8; ++k) {
        const uint64_t bytes = byte_masks.of[(fill >> (8 * k)) & 0xFF];
        store_word(p + 8 * k, load_word(p + 8 * k) | (signal_bytes & bytes));
    }
#endif
}

// the gap fill by walking from silent run to silent run, for any limit.
void gap_fill_by_runs(unsigned char* buf, uint32_t bread, uint32_t lim) {
    // memchr skips the signal between the runs
    uint32_t i = 0;
    while (i < bread) {
        const void* hit = memchr(buf + i, zx81::war_silence, bread - i);
        if (!hit) break;
        const uint32_t start = static_cast<uint32_t>(static_cast<const unsigned char*>(hit) - buf);
        uint32_t end = start + 1;
        while (end < bread && buf[end] == zx81::war_silence) ++end;
        if (end == bread) break;  // a run still open at the chunk's end is never filled
        const uint32_t run = end - start;
        if (run < lim && end > lim) memset(buf + start, zx81::war_signal, run);
        i = end + 1;
    }
}

// returns the mask of the samples of p[0, n) (n at most 64) that the level
// makes signal: bit j set when the folded value of p[j] reaches level.
inline uint64_t level_mask(const unsigned char* p, uint32_t n, unsigned char level) {
#if defined(__SSE2__)
    if (n == mask_bits) {
        // with level at least 128, s folds to level or more exactly when s >= level
        // or s <= 255 - level: when s - (level - 1) or (256 - level) - s is above 0
        const __m128i zero = _mm_setzero_si128();
        const __m128i below = _mm_set1_epi8(static_cast<char>(level - 1));
        const __m128i above = _mm_set1_epi8(static_cast<char>(256 - level));
        const __m128i* at = reinterpret_cast<const __m128i*>(p);
        uint64_t quiet = 0;  // bit j set when p[j] is not signal
#pragma GCC unroll 4
        for (uint32_t k = 0; k < mask_bits / 16; ++k) {
            const __m128i s = _mm_loadu_si128(at + k);
            const __m128i off = _mm_or_si128(_mm_subs_epu8(s, below), _mm_subs_epu8(above, s));
            quiet |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(off, zero))))
                     << (16 * k);
        }
        return ~quiet;
    }
#endif
    uint64_t m = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const unsigned char s = p[j];
        const unsigned char folded = (s & 0x80) ? s : static_cast<unsigned char>(~s);
        if (folded >= level) m |= 1ull << j;
    }
    return m;
}

// writes the war values of the n samples (n at most 64) whose bits are in m.
inline void write_war_word(unsigned char* p, uint64_t m, uint32_t n) {
    if (n < mask_bits) {
        for (uint32_t j = 0; j < n; ++j) p[j] = (m >> j) & 1 ? zx81::war_signal : zx81::war_silence;
        return;
    }
#if defined(__SSE2__)
    const __m128i bit_of_byte = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i signal = _mm_set1_epi8(static_cast<char>(zx81::war_signal));
    // the mask's bytes b0..b7 spread so that group g holds b(2g) eight times, then b(2g+1)
    const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(m));
    const __m128i pairs = _mm_unpacklo_epi8(bytes, bytes);
    const __m128i low4 = _mm_unpacklo_epi16(pairs, pairs), high4 = _mm_unpackhi_epi16(pairs, pairs);
    __m128i* at = reinterpret_cast<__m128i*>(p);
    // the four groups written out: kept in registers, not in an array on the stack
    const auto put = [&bit_of_byte, &signal](__m128i* to, __m128i group) {
        _mm_storeu_si128(to, _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(group, bit_of_byte), bit_of_byte), signal));
    };
    put(at, _mm_unpacklo_epi32(low4, low4));
    put(at + 1, _mm_unpackhi_epi32(low4, low4));
    put(at + 2, _mm_unpacklo_epi32(high4, high4));
    put(at + 3, _mm_unpackhi_epi32(high4, high4));
#else
    for (uint32_t k = 0; k < mask_bits / 8; ++k)
        store_word(p + 8 * k, signal_bytes & byte_masks.of[(m >> (8 * k)) & 0xFF]);
#endif
}

// The word-parallel gap fill over a chunk of n samples for lim 2 to 64:
// mask_of(base, count) gives the signal mask of the samples [base, base +
// count) as thresholding left them, and put(base, count, cur, fill) takes
// each word's mask and the silent samples to fill in it, word after word.
// A word is judged on the masks before filling, and mask_of is asked for a
// word before the previous one is put.
template <int Steps, typename MaskOf, typename Put>
inline void fill_words_by(uint32_t bread, uint32_t lim, const uint32_t* k, MaskOf mask_of, Put put) {
    const uint32_t words = (bread + mask_bits - 1) / mask_bits;
    uint64_t cur = mask_of(0, bread < mask_bits ? bread : mask_bits);
    uint64_t dilated = dilate<Steps>(0, cur, k);
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t base = w * mask_bits;
        const uint32_t n = bread - base < mask_bits ? bread - base : mask_bits;
        const uint32_t left = bread - base - n;
        const uint64_t next = left > 0 ? mask_of(base + mask_bits, left < mask_bits ? left : mask_bits) : 0;
        const uint64_t dilated_next = dilate<Steps>(cur, next, k);
        uint64_t fill = erode<Steps>(dilated, dilated_next, k) & ~cur;
        if (n < mask_bits) fill &= (1ull << n) - 1;  // no sample past the chunk's end
        if (w == 0) {
            // A run closed at an index of lim or less stays: every silent
            // sample before the last signal sample at or below lim keeps its value.
            const uint32_t last = lim < bread - 1 ? lim : bread - 1;  // at most 64
            uint64_t low = cur & (last >= mask_bits - 1 ? ~0ull : (2ull << last) - 1);
            uint32_t keep = low ? 63 - static_cast<uint32_t>(__builtin_clzll(low)) : 0;
            if (last == mask_bits && (next & 1)) keep = mask_bits;
            if (keep > 0) fill &= keep < mask_bits ? ~((1ull << keep) - 1) : 0;
        }
        put(base, n, cur, fill);
        cur = next;
        dilated = dilated_next;
    }
}

// fill_words_by with the number of shifts fixed, so that each is unrolled.
template <typename MaskOf, typename Put>
inline void fill_words(uint32_t bread, uint32_t lim, MaskOf mask_of, Put put) {
    const ReachSteps r = reach_steps(lim);
    switch (r.count) {
    case 1: fill_words_by<1>(bread, lim, r.k, mask_of, put); break;
    case 2: fill_words_by<2>(bread, lim, r.k, mask_of, put); break;
    case 3: fill_words_by<3>(bread, lim, r.k, mask_of, put); break;
    case 4: fill_words_by<4>(bread, lim, r.k, mask_of, put); break;
    case 5: fill_words_by<5>(bread, lim, r.k, mask_of, put); break;
    default: fill_words_by<max_reach_steps>(bread, lim, r.k, mask_of, put); break;
    }
}

}  // namespace

void gap_fill(unsigned char* buf, uint32_t bread, int32_t nfill) {
    if (nfill <= 0) return;
    const uint32_t lim = static_cast<uint32_t>(nfill / 4);
    if (lim < 2) return;  // a run to fill is at least 1 and below lim
    if (lim > max_parallel_lim) {
        gap_fill_by_runs(buf, bread, lim);
        return;
    }
    // Filling changes only silent samples, never the masks the decisions read.
    fill_words(
        bread, lim, [buf](uint32_t base, uint32_t n) { return signal_mask_part(buf + base, n); },
        [buf](uint32_t base, uint32_t n, uint64_t, uint64_t fill) {
            if (fill != 0) apply_fill(buf + base, fill, n);
        });
}

void threshold_and_fill(uint32_t level, unsigned char* buf, uint32_t bread, int32_t nfill) {
    const uint32_t lim = nfill > 0 ? static_cast<uint32_t>(nfill / 4) : 0;
    if (level > 255 || lim < 2 || lim > max_parallel_lim || bread == 0) {
        apply_signal_level(level, buf, bread);
        gap_fill(buf, bread, nfill);
        return;
    }
    // one pass: each word's raw samples are read (as the next word) before the
    // word before them is rewritten into war values
    const unsigned char lv = static_cast<unsigned char>(level);
    fill_words(
        bread, lim, [buf, lv](uint32_t base, uint32_t n) { return level_mask(buf + base, n, lv); },
        [buf](uint32_t base, uint32_t n, uint64_t cur, uint64_t fill) {
            write_war_word(buf + base, cur | fill, n);
        });
}

bool normalize_chunk_followed(const DecoderOptions& opt, unsigned char* buf, uint32_t bread,
                              BitTiming& timing, BitFollower& follower, std::string& lines) {
    const uint32_t level = signal_level(opt.threshold);
    const uint32_t lim = timing.nfill > 0 ? static_cast<uint32_t>(timing.nfill / 4) : 0;
    if (timing.n0 == 0 || timing.n1 == 0 || !follower_takes_words(follower) || level > 255 ||
        lim < 2 || lim > max_parallel_lim || bread == 0) {
        lines += normalize_chunk(opt, buf, bread, timing);
        return false;
    }
    // threshold_and_fill, each finished word handed on while it is at hand
    const unsigned char lv = static_cast<unsigned char>(level);
    follower_begin_words(follower);
    fill_words(
        bread, lim, [buf, lv](uint32_t base, uint32_t n) { return level_mask(buf + base, n, lv); },
        [buf, &follower](uint32_t base, uint32_t n, uint64_t cur, uint64_t fill) {
            write_war_word(buf + base, cur | fill, n);
            follower_take_word(follower, cur | fill, base);
        });
    follower_end_words(follower, bread);
    return true;
}

bool chunk_streamable(const DecoderOptions& opt, const BitTiming& timing, const BitFollower& follower) {
    const uint32_t lim = timing.nfill > 0 ? static_cast<uint32_t>(timing.nfill / 4) : 0;
    return timing.n0 != 0 && timing.n1 != 0 && follower_takes_words(follower) &&
           signal_level(opt.threshold) <= 255 && lim >= 2 && lim <= max_parallel_lim;
}

void chunk_stream_begin(ChunkStream& cs, const DecoderOptions& opt, const BitTiming& timing,
                        BitFollower& follower) {
    cs = ChunkStream();
    cs.level = static_cast<unsigned char>(signal_level(opt.threshold));
    cs.lim = static_cast<uint32_t>(timing.nfill / 4);
    const ReachSteps r = reach_steps(cs.lim);
    for (int t = 0; t < r.count; ++t) cs.shifts[t] = r.k[t];
    cs.shift_count = r.count;
    cs.follower = &follower;
    follower_begin_words(follower);
}

namespace {

// returns the war-value mask of the held word cur (cur_n samples, from index
// base of the chunk, its dilation dilated) once the word after it is known
// (next, of next_n samples, 0 at the chunk's end; dilated_next its dilation):
// fill_words_by's fill of one word.
template <int Steps>
inline uint64_t filled_word(uint64_t cur, uint64_t dilated, uint64_t next, uint64_t dilated_next,
                            uint32_t cur_n, uint32_t next_n, uint32_t base, uint32_t lim,
                            const uint32_t* k) {
    uint64_t fill = erode<Steps>(dilated, dilated_next, k) & ~cur;
    if (cur_n < mask_bits) fill &= (1ull << cur_n) - 1;  // no sample past the chunk's end
    if (base == 0) {
        // A run closed at an index of lim or less stays; with a word after
        // this one the chunk holds more than lim + 1 samples
        const uint32_t bread_less_one = next_n > 0 ? mask_bits : cur_n - 1;
        const uint32_t last = lim < bread_less_one ? lim : bread_less_one;
        const uint64_t low = cur & (last >= mask_bits - 1 ? ~0ull : (2ull << last) - 1);
        uint32_t keep = low ? 63 - static_cast<uint32_t>(__builtin_clzll(low)) : 0;
        if (last == mask_bits && (next & 1)) keep = mask_bits;
        if (keep > 0) fill &= keep < mask_bits ? ~((1ull << keep) - 1) : 0;
    }
    return cur | fill;
}

// Words of war values handed to the follower at once.
constexpr uint32_t follower_group = 256;

// chunk_stream_take for Steps shifts; the stream's state is held in locals
// while the block is walked, as the stores of war values could touch any of it.
template <int Steps>
uint32_t stream_take_by(ChunkStream& cs, const unsigned char* raw, uint32_t n, unsigned char* out) {
    // every shift but the last doubles the reach (1, 2, 4 ...): those are
    // known when compiled, which spares the loop the moves of variable shifts
    uint32_t k[Steps];
    for (int t = 0; t + 1 < Steps; ++t) k[t] = 1u << t;
    k[Steps - 1] = cs.shifts[Steps - 1];
    const unsigned char level = cs.level;
    const uint32_t lim = cs.lim;
    uint32_t taken = cs.taken, cur_n = cs.cur_n;
    bool held = cs.held;
    uint64_t cur = cs.cur, dilated = cs.dilated;
    uint64_t made[follower_group];
    uint32_t made_count = 0, made_base = 0, written = 0;
    for (uint32_t i = 0; i < n; i += mask_bits) {
        const uint32_t len = n - i < mask_bits ? n - i : mask_bits;
        const uint64_t m = level_mask(raw + i, len, level);
        taken += len;
        const uint64_t dilated_next = dilate<Steps>(cur, m, k);
        if (!held) {
            cur = m;
            dilated = dilate<Steps>(0, m, k);
            cur_n = len;
            held = true;
            continue;
        }
        const uint32_t base = taken - cur_n - len;
        const uint64_t word = filled_word<Steps>(cur, dilated, m, dilated_next, cur_n, len, base, lim, k);
        write_war_word(out + written, word, cur_n);
        written += cur_n;
        if (made_count == 0) made_base = base;
        made[made_count++] = word;
        if (made_count == follower_group) {
            follower_take_words(*cs.follower, made, made_count, made_base);
            made_count = 0;
        }
        cur = m;
        dilated = dilated_next;
        cur_n = len;
    }
    if (made_count > 0) follower_take_words(*cs.follower, made, made_count, made_base);
    cs.taken = taken;
    cs.cur_n = cur_n;
    cs.held = held;
    cs.cur = cur;
    cs.dilated = dilated;
    return written;
}

// chunk_stream_end for Steps shifts.
template <int Steps>
uint32_t stream_end_by(ChunkStream& cs, unsigned char* out) {
    uint32_t written = 0;
    if (cs.held) {
        const uint32_t base = cs.taken - cs.cur_n;
        const uint64_t word = filled_word<Steps>(cs.cur, cs.dilated, 0, dilate<Steps>(cs.cur, 0, cs.shifts),
                                                 cs.cur_n, 0, base, cs.lim, cs.shifts);
        write_war_word(out, word, cs.cur_n);
        follower_take_words(*cs.follower, &word, 1, base);
        written = cs.cur_n;
        cs.held = false;
    }
    follower_end_words(*cs.follower, cs.taken);
    return written;
}

}  // namespace

uint32_t chunk_stream_take(ChunkStream& cs, const unsigned char* raw, uint32_t n, unsigned char* out) {
    switch (cs.shift_count) {
    case 1: return stream_take_by<1>(cs, raw, n, out);
    case 2: return stream_take_by<2>(cs, raw, n, out);
    case 3: return stream_take_by<3>(cs, raw, n, out);
    case 4: return stream_take_by<4>(cs, raw, n, out);
    case 5: return stream_take_by<5>(cs, raw, n, out);
    default: return stream_take_by<max_reach_steps>(cs, raw, n, out);
    }
}

uint32_t chunk_stream_end(ChunkStream& cs, unsigned char* out) {
    switch (cs.shift_count) {
    case 1: return stream_end_by<1>(cs, out);
    case 2: return stream_end_by<2>(cs, out);
    case 3: return stream_end_by<3>(cs, out);
    case 4: return stream_end_by<4>(cs, out);
    case 5: return stream_end_by<5>(cs, out);
    default: return stream_end_by<max_reach_steps>(cs, out);
    }
}

uint32_t align_window(const unsigned char* buf, uint32_t first, uint32_t end) {
    uint32_t j = first;
    while (j < end && buf[j] != zx81::war_silence) ++j;
    while (j < end && buf[j] == zx81::war_silence) ++j;
    return j;
}

void count_periods(const unsigned char* buf, uint32_t j, uint32_t end, int32_t nplat,
                   int32_t hist[period_bins]) {
    memset(hist, 0, sizeof(int32_t) * period_bins);
    const uint32_t min_gap = nplat > 0 ? static_cast<uint32_t>(nplat) : 0;
    uint32_t zeros = 0, dist = 0;
    for (uint32_t i = j; i < end; ++i) {
        if (buf[i] != zx81::war_silence) {
            if (zeros >= min_gap) {
                if (dist < static_cast<uint32_t>(period_bins)) ++hist[dist];
                dist = 0;
            }
            zeros = 0;
        } else {
            ++zeros;
        }
        ++dist;
    }
}

int32_t search_n0(const int32_t hist[period_bins]) {
    int32_t cand = 0;
    for (int32_t m = 0; m < period_bins; ++m) {
        if (hist[m] > hist[cand]) cand = m;
        if (hist[m] < hist[cand] / 4) break;
    }
    return cand;
}

int32_t search_n1(const int32_t hist[period_bins]) {
    int32_t cand = 0;
    for (int32_t m = period_bins - 1; m >= 0; --m) {
        if (hist[m] > hist[cand]) cand = m;
        if (hist[m] < hist[cand] / 4) break;
    }
    return cand;
}

std::string normalize_chunk(const DecoderOptions& opt, unsigned char* buf, uint32_t bread,
                            BitTiming& timing) {
    std::string lines;
    if (timing.nfill != 0 && timing.n0 != 0 && timing.n1 != 0) {
        // nothing is left to measure: the two passes in one
        threshold_and_fill(signal_level(opt.threshold), buf, bread, timing.nfill);
        return lines;
    }
    apply_signal_level(signal_level(opt.threshold), buf, bread);

    const AnalysisWindow w = analysis_window(bread);
    if (timing.nfill == 0) {
        timing.nfill = measure_nfill(buf, w.first, w.end);
        if (opt.more_info)
            common::appendf(lines, "treshhold=%d bread=%u nfill=%d\n", opt.threshold, bread, timing.nfill);
    }
    if (timing.nfill == 0) return lines;

    gap_fill(buf, bread, timing.nfill);

    if (timing.n0 != 0 && timing.n1 != 0) return lines;
    int32_t period_hist[period_bins];
    const int32_t nplat = nplat_of(timing);
    count_periods(buf, align_window(buf, w.first, w.end), w.end, nplat, period_hist);
    common::appendf(lines, "\nnplat = %d\n", nplat);
    timing.n0 = search_n0(period_hist);
    timing.n1 = search_n1(period_hist);
    common::appendf(lines, "\nnplat = %d n0=%d n1=%d\n", nplat, timing.n0, timing.n1);
    return lines;
}

namespace {

// Raw samples read at a time while a chunk is streamed: a block and its war
// values stay in the processor's cache between the read, the pass and the write.
constexpr uint32_t stream_block = 128 * 1024;

// The war file is written in pieces that end at multiples of this many bytes
// of the file, so that the writes are large and lie on the file's pages.
constexpr uint32_t war_write_block = 1024 * 1024;

// Streaming needs a raw block and the staged war values in one chunk's buffer.
static_assert(stream_block + war_write_block + stream_block + 2 * mask_bits <= chunk_samples,
              "the stream's buffers fit the chunk buffer");

// War values on their way to the war file.
struct WarOut {
    common::OutputFile* file = nullptr;
    const std::string* path = nullptr;
    unsigned char* stage = nullptr;  // room for war_write_block + stream_block + 2 * mask_bits
    uint32_t used = 0;               // war values held in stage
    uint64_t written = 0;            // war values handed to the file
};

// hands bytes[0, n) to the war file; returns false after its message.
bool war_write(WarOut& w, const unsigned char* bytes, size_t n) {
    if (fwrite(bytes, 1, n, w.file->get()) != n) {
        common::report_file(common::msg_cant_write, *w.path);
        return false;
    }
    w.written += n;
    return true;
}

// writes the staged war values that reach the next multiple of
// war_write_block, or all of them with all; returns false after its message.
bool war_flush_stage(WarOut& w, bool all) {
    uint32_t from = 0;
    for (;;) {
        const uint32_t to_boundary = war_write_block - static_cast<uint32_t>(w.written % war_write_block);
        const uint32_t left = w.used - from;
        const uint32_t n = left >= to_boundary ? to_boundary : all ? left : 0;
        if (n == 0) break;
        if (!war_write(w, w.stage + from, n)) return false;
        from += n;
    }
    memmove(w.stage, w.stage + from, w.used - from);
    w.used -= from;
    return true;
}

// reads the next chunk (up to chunk_samples) from src in blocks and stages its
// war values in w while the follower takes them; raw holds a block. Sets bread
// to the samples read; returns false after the message of a failed read or write.
bool stream_chunk(const DecoderOptions& opt, SampleSource& src, const std::string& raw_path,
                  WarOut& w, BitTiming& timing, BitFollower& follower, unsigned char* raw,
                  uint32_t& bread) {
    ChunkStream cs;
    chunk_stream_begin(cs, opt, timing, follower);
    bread = 0;
    bool last = false;
    while (!last) {
        const uint32_t want = std::min(stream_block, chunk_samples - bread);
        const uint32_t got = static_cast<uint32_t>(sample_source_read(src, raw, want));
        if (src.read_failed) {
            common::report_file(common::msg_cant_read, raw_path);
            return false;
        }
        bread += got;
        last = got < want || bread == chunk_samples;
        w.used += chunk_stream_take(cs, raw, got, w.stage + w.used);
        if (last) w.used += chunk_stream_end(cs, w.stage + w.used);
        if (!war_flush_stage(w, false)) return false;
    }
    return true;
}

// reads the next chunk (up to chunk_samples) of a conditioned recording from
// src a block (stream_block samples) at a time into block: each block is
// thresholded, tallied, shown to the report, written to the war file and
// handed to the follower, so that a chunk never has to be held whole. Sets
// bread to the samples read; returns false after the message of a failed read
// or write. A failed write is told once the chunk has been read, as it is
// after a read of the whole chunk, so that the same lines come before it.
bool condition_chunk(const DecoderOptions& opt, SampleSource& src, const std::string& raw_path, WarOut& w,
                     BurstTally& tally, ReportCollector* report, BitFollower* follower,
                     const BitTiming& timing, unsigned char* block, uint32_t& bread) {
    const uint32_t level = signal_level(opt.threshold);
    bool write_failed = false;
    bread = 0;
    for (;;) {
        const uint32_t want = std::min(stream_block, chunk_samples - bread);
        const uint32_t got = static_cast<uint32_t>(sample_source_read(src, block, want));
        if (src.read_failed) {
            common::report_file(common::msg_cant_read, raw_path);
            return false;
        }
        bread += got;
        if (!write_failed) {
            apply_signal_level(level, block, got);
            tally_war_values(tally, block, got);
            if (report) collector_add_war(*report, block, got);
            write_failed = fwrite(block, 1, got, w.file->get()) != got;
            w.written += got;
            if (follower && !write_failed) follower_take(*follower, opt, timing, block, got);
        }
        if (got < want || bread == chunk_samples) break;
    }
    if (write_failed) {
        common::report_file(common::msg_cant_write, *w.path);
        return false;
    }
    return true;
}

// measures the timing of a conditioned recording from the bursts tallied
// and prints what the normalizer prints for a plain one.
void report_burst_timing(const DecoderOptions& opt, BurstTally& tally, uint64_t samples,
                         BitTiming& timing) {
    tally_finish(tally);
    timing = timing_from_bursts(tally.bursts.data(), std::min(tally.bursts.size(), timing_bursts_max));
    timing.conditioned = true;
    if (opt.more_info)
        printf("treshhold=%d bread=%llu nfill=%d\n", opt.threshold,
               static_cast<unsigned long long>(samples), timing.nfill);
    if (timing.nfill != 0) {
        printf("\nnplat = %d\n", nplat_of(timing));
        printf("\nnplat = %d n0=%d n1=%d\n", nplat_of(timing), timing.n0, timing.n1);
    }
    // the run ends for want of a timing: the conditioning says what it found
    if (timing.n0 != 0 && timing.n1 != 0) return;
    if (tally.bursts.empty())
        fputs("*** warning *** no tape signal found: no burst of pulses in the recording could be a bit\n", stdout);
    else
        printf("*** warning *** %zu bursts of pulses found, too few or too irregular to measure "
               "a '0' and a '1' bit from them\n",
               tally.bursts.size());
}

}  // namespace

bool make_war_file(const DecoderOptions& opt, const std::string& raw_path,
                   const std::string& war_path, BitTiming& timing, BitFollower* follower,
                   ReportCollector* report, std::vector<BurstDoubt>* doubts) {
    SampleSource src;
    if (!sample_source_open(src, raw_path, opt)) return false;
    sample_source_condition(src, opt);
    timing.conditioned = src.conditioning;
    if (report) {
        collector_set_recording(*report, raw_path, src);
        src.tap = report;
    }
    // the war file never replaces the recording; an unfinished one is removed
    common::OutputFile war;
    if (!war.open(war_path, {raw_path}, common::msg_output_is_input)) {
        sample_source_close(src);
        return false;
    }
    // the war values go out in large blocks of their own: no copy through the stream's buffer
    setvbuf(war.get(), nullptr, _IONBF, 0);
    // a conditioned chunk is read, made and written a block at a time
    unsigned char* buf = static_cast<unsigned char*>(malloc(src.conditioning ? stream_block : chunk_samples));
    if (!buf) {
        fprintf(stderr, " *** error ***   Not enough memory \n");
        war.abandon();
        sample_source_close(src);
        return false;
    }

    // a conditioned recording is measured from its bursts and gaps, over
    // its first bursts wherever they lie, not in one stretch of each chunk
    BurstTally tally;
    if (src.conditioning) tally_init(tally, timing_bursts_max);
    uint64_t samples = 0;
    bool ok = true;
    uint32_t bread;
    WarOut out;
    out.file = &war;
    out.path = &war_path;
    out.stage = buf + stream_block;
    do {
        if (!src.conditioning && follower && !report && chunk_streamable(opt, timing, *follower)) {
            // once the timing is known: read, made and written block by block
            if (!stream_chunk(opt, src, raw_path, out, timing, *follower, buf, bread)) {
                ok = false;
                break;
            }
            war.write_ahead();
            continue;
        }
        if (src.conditioning) {
            if (!condition_chunk(opt, src, raw_path, out, tally, report, follower, timing, buf, bread)) {
                ok = false;
                break;
            }
            samples += bread;
            war.write_ahead();
            continue;
        }
        // the whole chunk in buf: what was staged goes first
        if (!war_flush_stage(out, true)) {
            ok = false;
            break;
        }
        bread = static_cast<uint32_t>(sample_source_read(src, buf, chunk_samples));
        if (src.read_failed) {
            common::report_file(common::msg_cant_read, raw_path);
            ok = false;
            break;
        }
        samples += bread;
        bool followed = false;  // the follower walked the chunk as it was made
        if (follower) {
            std::string lines;
            followed = normalize_chunk_followed(opt, buf, bread, timing, *follower, lines);
            fputs(lines.c_str(), stdout);
        } else {
            fputs(normalize_chunk(opt, buf, bread, timing).c_str(), stdout);
        }
        if (report) collector_add_war(*report, buf, bread);
        if (!war_write(out, buf, bread)) {
            ok = false;
            break;
        }
        war.write_ahead();
        if (follower && !followed) follower_take(*follower, opt, timing, buf, bread);
    } while (bread == chunk_samples);
    if (ok && !war_flush_stage(out, true)) ok = false;
    free(buf);

    if (!ok) {
        war.abandon();
        sample_source_close(src);
        return false;
    }
    if (src.conditioning) report_burst_timing(opt, tally, samples, timing);
    if (src.conditioning && doubts) *doubts = conditioner_doubts(src.conditioned.cond);
    bool written = fputc(zx81::war_end, war.get()) != EOF;
    if (follower) {
        const unsigned char end = zx81::war_end;
        follower_take(*follower, opt, timing, &end, 1);
    }
    written = written && war.commit();
    sample_source_close(src);
    if (!written) {
        common::report_file(common::msg_cant_write, war_path);
        return false;
    }
    return true;
}

}  // namespace tapereader
