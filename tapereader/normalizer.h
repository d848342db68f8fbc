// The war stage: the recording becomes the war file (signal or silence per
// sample) while the bit timing is measured. Its pure pieces: thresholding,
// the analysis window, nfill, the gap fill, the period histogram and its two peak searches.
#ifndef ZX81_TAPEREADER_NORMALIZER_H
#define ZX81_TAPEREADER_NORMALIZER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tapereader/burst_search.h"
#include "tapereader/burst_timing.h"
#include "tapereader/decoder.h"

namespace tapereader {

// The bit stage run in step with the war stage (bit_follower.h).
struct BitFollower;

// Samples read and rewritten in place per chunk (samples).
constexpr uint32_t chunk_samples = 2000000;
// Bins of the period histogram: distances of 0 to 511 samples are counted.
constexpr int32_t period_bins = 512;

// The stretch [first, end) of a chunk in which the timing is measured.
struct AnalysisWindow {
    uint32_t first;
    uint32_t end;
};

// fills table with the war value (240 signal, 0 silence) of every sample 0..255
// for the given threshold.
void make_threshold_table(int32_t threshold, unsigned char table[256]);

// rewrites the n samples of buf through table.
void apply_threshold(const unsigned char table[256], unsigned char* buf, uint32_t n);

// returns the lowest folded sample value (a sample s >= 128 as it is, a sample
// below 128 as 255 - s) that the threshold makes signal; 256 when none is.
uint32_t signal_level(int32_t threshold);

// rewrites the n samples of buf into war values for the level of
// signal_level: the same values as the threshold's table gives.
void apply_signal_level(uint32_t level, unsigned char* buf, uint32_t n);

// returns the analysis window of a chunk of bread samples: bread/2 to bread/2 + bread/4.
AnalysisWindow analysis_window(uint32_t bread);

// returns the longest silent run in buf[first, end) that a signal sample of
// that stretch closes, counted from first; 0 if none.
int32_t measure_nfill(const unsigned char* buf, uint32_t first, uint32_t end);

// fills with signal every silent run of buf[0, bread) shorter than nfill / 4
// that a signal sample at an index above nfill / 4 closes.
void gap_fill(unsigned char* buf, uint32_t bread, int32_t nfill);

// rewrites the n samples of buf as apply_signal_level and then gap_fill
// with nfill would, in one pass where it can.
void threshold_and_fill(uint32_t level, unsigned char* buf, uint32_t bread, int32_t nfill);

// One chunk made in a stream once the timing is known: its raw samples come
// in blocks, its war values go out in blocks one word behind, and the
// follower takes each word of war values as it is made. The result is what
// threshold_and_fill and follower_take give on the whole chunk.
struct ChunkStream {
    unsigned char level = 0;  // the signal level (signal_level)
    uint32_t lim = 0;         // the fill limit, nfill / 4
    uint32_t shifts[6] = {};  // the gap fill's shifts for lim, and their count
    int shift_count = 0;
    BitFollower* follower = nullptr;
    uint32_t taken = 0;       // raw samples taken so far
    bool held = false;        // a word is held, waiting for the mask of the word after it
    uint64_t cur = 0;         // the held word's signal mask, before filling
    uint64_t dilated = 0;     // its dilation
    uint32_t cur_n = 0;       // samples in it
};

// returns true when the next chunk can be streamed: the timing is known, the
// follower takes words, and the level and fill limit are ones the word-parallel fill serves.
bool chunk_streamable(const DecoderOptions& opt, const BitTiming& timing, const BitFollower& follower);

// starts streaming a chunk (chunk_streamable holds).
void chunk_stream_begin(ChunkStream& cs, const DecoderOptions& opt, const BitTiming& timing,
                        BitFollower& follower);

// takes the chunk's next n raw samples (a multiple of 64, except for the last
// samples of the chunk); writes the war values of the words it finishes to
// out (room for n) and returns how many it wrote.
uint32_t chunk_stream_take(ChunkStream& cs, const unsigned char* raw, uint32_t n, unsigned char* out);

// ends the chunk: writes the war values of its last word to out (room for 64)
// and returns how many it wrote.
uint32_t chunk_stream_end(ChunkStream& cs, unsigned char* out);

// returns the first signal index of buf[first, end) that follows a silent
// sample of that stretch, end if none.
uint32_t align_window(const unsigned char* buf, uint32_t first, uint32_t end);

// clears hist and counts in it the distances between consecutive bit starts
// (signal after at least nplat silent samples) in buf[j, end).
void count_periods(const unsigned char* buf, uint32_t j, uint32_t end, int32_t nplat,
                   int32_t hist[period_bins]);

// returns the peak of the lowest cluster of hist (the '0' period), 0 if empty.
int32_t search_n0(const int32_t hist[period_bins]);

// returns the peak of the highest cluster of hist (the '1' period), 0 if empty.
int32_t search_n1(const int32_t hist[period_bins]);

// ---- the war stage ----

// writes the war file from the recording at raw_path and measures timing;
// returns false after writing its message to standard error on failure.
// A follower, when given, is handed every war byte as it is written; report,
// when given, gathers the samples, the war file's decisions and the dropouts.
// doubts, when given, receives the bursts the conditioning was least sure of.
bool make_war_file(const DecoderOptions& opt, const std::string& raw_path,
                   const std::string& war_path, BitTiming& timing,
                   BitFollower* follower = nullptr, ReportCollector* report = nullptr,
                   std::vector<BurstDoubt>* doubts = nullptr);

// rewrites one chunk as normalize_chunk does; once the timing is known and
// the follower can take words, it hands the follower each word of war values
// as it is made and returns true (the chunk then needs no follower_take).
// What normalize_chunk would return is added to lines.
bool normalize_chunk_followed(const DecoderOptions& opt, unsigned char* buf, uint32_t bread,
                              BitTiming& timing, BitFollower& follower, std::string& lines);

// rewrites one chunk of bread samples in place into war values and updates
// timing; returns the lines that tell what it measured (empty when nothing).
[[nodiscard]] std::string normalize_chunk(const DecoderOptions& opt, unsigned char* buf, uint32_t bread,
                                          BitTiming& timing);

}  // namespace tapereader

#endif
