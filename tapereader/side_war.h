// The bursts of a side's war file read again a stretch at a time, and the
// bits of a stretch as the classifier reads them, so that a whole side is
// split into programs in memory bounded by a program, whatever the
// recording's length: the war file holds one byte per sample, so any burst
// is found again by its sample.
#ifndef ZX81_TAPEREADER_SIDE_WAR_H
#define ZX81_TAPEREADER_SIDE_WAR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tapereader/burst_timing.h"
#include "tapereader/classifier.h"
#include "tapereader/side_split.h"

namespace tapereader {

// Reads the bursts of a war file in order, from any sample: each burst with
// its length and the silence after it (open_gap after the last), exactly as
// the war stage's tally counts them.
struct WarBurstReader {
    FILE* file = nullptr;
    uint64_t samples = 0;             // samples of the war file (its end byte left out)
    std::vector<unsigned char> block; // war values read, from sample block_at
    uint64_t block_at = 0;
    size_t used = 0, got = 0;         // block[used, got) not yet taken
    bool failed = false;              // a read failed
};

// opens the war file at path for r; false after the message when it cannot be read.
bool war_reader_open(WarBurstReader& r, const std::string& path);

// closes r; false after the message when a read failed.
bool war_reader_close(WarBurstReader& r, const std::string& path);

// goes to sample at: the next burst read is the first that begins there or later.
void war_reader_seek(WarBurstReader& r, uint64_t at);

// reads the next burst into b; false at the end of the war file.
bool war_reader_next(WarBurstReader& r, Burst& b);

// Bursts held in memory for one stretch at most (a long program's worth);
// a longer stretch is read again from the war file each time it is wanted.
constexpr size_t held_bursts_max = size_t{1} << 16;

// One stretch of the side between pauses: where it begins, its bursts (when
// few enough to hold) and its timing.
struct WarStretch {
    uint64_t start = 0;         // the first sample of its first burst
    size_t bursts = 0;          // bursts in it
    bool held = false;          // every burst is in kept
    std::vector<Burst> kept;
    BitTiming timing;           // its own where it has enough bursts, else the recording's
};

// Reads the bits of one stretch with one timing, in order.
struct StretchBits {
    WarBurstReader* reader = nullptr;  // where a stretch not held is read from
    const WarStretch* stretch = nullptr;
    BitWindows w;
    uint64_t stream_end = 0;
    size_t next = 0;          // bursts taken so far
    bool begun = false, done = false;
    uint64_t bit_start = 0, last_end = 0;
    uint32_t last_gap = 0;
};

// starts reading the bits of stretch s with windows w (s and the reader must outlive b).
void stretch_bits_start(StretchBits& b, WarBurstReader& reader, const WarStretch& s, const BitWindows& w);

// reads the next bit into out; false when the stretch has no more.
bool stretch_bits_next(StretchBits& b, SideBit& out);

}  // namespace tapereader

#endif
