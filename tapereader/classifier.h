// The bit stage: the war file becomes the bit file. Its pure pieces: the
// acceptance windows, the classification of one measured length, the per-byte
// walk over the war file, and the bit-file writer.
#ifndef ZX81_TAPEREADER_CLASSIFIER_H
#define ZX81_TAPEREADER_CLASSIFIER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tapereader/burst_search.h"
#include "tapereader/decoder.h"
#include "tapereader/signal_mask.h"

namespace tapereader {

// Characters of the bit file.
constexpr char bit_zero = '0';
constexpr char bit_one = '1';
constexpr char bit_unknown = '?';

// Characters on one line of the bit file before a line break.
constexpr int32_t bit_line_length = 64;

// The values derived once from the timing and k, all in samples.
struct BitWindows {
    int32_t nfill = 0;      // trailing silence credited to every bit
    int32_t nplat = 0;      // shortest silent run that ends a bit
    int32_t tolerance = 0;  // half-width of each window
    int32_t zero_low = 0, zero_high = 0;  // '0' window, both ends included
    int32_t one_low = 0, one_high = 0;    // '1' window, both ends included
};

// returns the windows for the timing and the tolerance divisor k; a k of 0
// gives a tolerance of 0 (exact lengths only) instead of dividing by zero.
BitWindows make_windows(const BitTiming& timing, int32_t k);

// returns '0' when length lies in the '0' window, else '1' when it lies in
// the '1' window, else '?'.
char classify_length(const BitWindows& w, int64_t length);

// The walk over the war file; counters are 64-bit so that no recording
// length can overflow them.
struct ClassifierState {
    int64_t nsample = 0;     // index of the current war-file byte
    int64_t silent_run = 0;  // silence bytes just before the current byte
    int64_t span = 0;        // bytes of the current bit before the current byte
    bool armed = false;      // set by the first signal byte
    int64_t length = 0;      // the measured length of the last bit closed
};

// feeds one war-file byte to the walk; returns the character of the bit that
// this byte closes, or 0 when it closes none. nsample is the index of byte.
char classify_war_byte(const BitWindows& w, ClassifierState& s, unsigned char byte);

// advances the walk over bytes[0, n) up to and including the first byte that
// closes a bit; returns the bytes consumed and sets closed to that bit's
// character, or to 0 when no byte of the stretch closes one.
size_t walk_war_bytes(const BitWindows& w, ClassifierState& s, const unsigned char* bytes,
                      size_t n, char& closed);

// The walk of an armed classifier in absolute terms, for a word of 64
// bytes at a time: the index where the current bit began, and the index
// just after the last signal byte.
struct MaskWalk {
    int64_t bit_start = 0;
    int64_t signal_end = 0;
};

// returns the word walk that continues s (armed) from its current byte.
inline MaskWalk mask_walk_from(const ClassifierState& s) {
    return MaskWalk{s.nsample - s.span, s.nsample - s.silent_run};
}

// brings s to index at (the byte after the last word walked) from the word walk mw.
inline void mask_walk_to(ClassifierState& s, const MaskWalk& mw, int64_t at) {
    s.nsample = at;
    s.span = at - mw.bit_start;
    s.silent_run = at - mw.signal_end;
}

// walks the 64 bytes from index base whose signal bytes are the bits of m
// (nplat above 0), visiting only the signal bytes after silence; calls
// emit(c, at) for every bit closed, with the index of the byte that closed it.
template <typename Emit>
inline void mask_walk_word(const BitWindows& w, MaskWalk& mw, uint64_t m, int64_t base, Emit emit) {
    if (m == 0) return;
    // signal bytes whose previous byte is silent (byte 0: the byte before the word)
    uint64_t starts = m & ~((m << 1) | (mw.signal_end == base ? 1u : 0u));
    while (starts) {
        const int j = __builtin_ctzll(starts);
        const uint64_t before = m & ((1ull << j) - 1);
        // where the signal before it ends, in the word or before it: chosen
        // without a branch, as the one comes about as often as the other
        const int64_t in_word = -static_cast<int64_t>(before != 0);
        const int64_t last = ((base + 64 - __builtin_clzll(before | 1)) & in_word) | (mw.signal_end & ~in_word);
        const int64_t at = base + j;
        if (at - last >= w.nplat) {
            // the bit's length: its signal bytes, then nfill for its trailing silence
            const int64_t length = last - mw.bit_start + w.nfill;
            // classify_length without branches: the '0' window wins where both hold
            const int zero = (length >= w.zero_low) & (length <= w.zero_high);
            const int one = (length >= w.one_low) & (length <= w.one_high);
            static constexpr char by_window[4] = {bit_unknown, bit_one, bit_zero, bit_zero};
            emit(by_window[2 * zero + one], at);
            mw.bit_start = at;
        }
        starts &= starts - 1;
    }
    mw.signal_end = base + 64 - __builtin_clzll(m);
}

// walks the whole of bytes[0, n) as walk_war_bytes would, calling
// emit(c, at) for every bit closed, with its character and the index of the
// byte that closed it. Once armed, and when nplat is above 0, it judges a
// word of 64 bytes at a time.
template <typename Emit>
void walk_war_block(const BitWindows& w, ClassifierState& s, const unsigned char* bytes, size_t n,
                    Emit emit) {
    size_t i = 0;
    char c = 0;
    if (w.nplat <= 0) {
        // every signal byte is a boundary: byte by byte
        while (i < n) {
            i += walk_war_bytes(w, s, bytes + i, n - i, c);
            if (c) emit(c, s.nsample - 1);
        }
        return;
    }
    while (i < n && !s.armed) {
        c = classify_war_byte(w, s, bytes[i++]);
        if (c) emit(c, s.nsample - 1);
    }
    const int64_t origin = s.nsample - static_cast<int64_t>(i);  // index of bytes[0]
    MaskWalk mw = mask_walk_from(s);
    for (; i + mask_bits <= n; i += mask_bits)
        mask_walk_word(w, mw, signal_mask(bytes + i), origin + static_cast<int64_t>(i), emit);
    mask_walk_to(s, mw, origin + static_cast<int64_t>(i));
    while (i < n) {
        c = classify_war_byte(w, s, bytes[i++]);
        if (c) emit(c, s.nsample - 1);
    }
}

// The open bit file and the number of characters on its current line.
struct BitWriter {
    FILE* file = nullptr;
    int32_t bit_column = 0;
};

// appends c to the bit file, starting a new line before every 65th character.
void put_bit_char(BitWriter& w, char c);

// ---- the bit stage ----

// The bit stage run in step with the war stage (bit_follower.h).
// A conditioned run lists this many unknown bits, then one line for the rest.
constexpr int64_t unknown_lines_listed = 200;

// returns true when the count-th unknown bit (from 1) gets its own line.
inline bool unknown_bit_listed(const BitTiming& timing, int64_t count) {
    return !timing.conditioned || count <= unknown_lines_listed;
}

// prints the line that stands for the unknown bits beyond the listed ones, if any.
void print_unlisted_unknown_bits(const BitTiming& timing, int64_t count);

struct BitFollower;
struct RepairLog;
struct DoubtPlacer;

// returns true when the bit stage will make the bit file rather than reuse it.
bool bit_file_to_make(const DecoderOptions& opt, const DecoderNames& names);

// runs the bit stage: reuse an existing bit file or make it, from what a
// complete follower kept or else from the war file; returns false on failure.
// report, when given, gathers the timing and every bit written (from the war file).
// repairs, when given, receives what repair by structure changed (conditioned
// runs), which may read the bits the conditioning was unsure of (doubts) otherwise.
bool bit_stage(const DecoderOptions& opt, const DecoderNames& names, const BitTiming& timing,
               BitFollower* follower = nullptr, ReportCollector* report = nullptr,
               RepairLog* repairs = nullptr, const std::vector<BurstDoubt>* doubts = nullptr);

// writes the bit file from the war file; returns false after its message on failure.
// doubts, when given, places the doubtful bursts on the bits written.
bool make_bit_file(const DecoderOptions& opt, const BitTiming& timing,
                   const std::string& war_path, const std::string& bit_path,
                   ReportCollector* report = nullptr, DoubtPlacer* doubts = nullptr);

// A reused bit file older than its recording by more than this (seconds) draws a warning.
constexpr int64_t stale_bit_file_seconds = 2;

// returns true when the file at bit_path was last changed more than
// stale_bit_file_seconds before the recording: it may stand for another tape.
bool bit_file_is_stale(const std::string& bit_path, const std::string& recording);

}  // namespace tapereader

#endif
