// Splitting a whole cassette side into programs: the bits of each stretch of
// the recording between pauses, read with a program's own timing, and the
// programs found in them by their saved names and their own lengths
// (E_LINE - 0x4009 bytes after the name). Where the pauses and the lengths
// disagree, both are kept in the segments' notes.
#ifndef ZX81_TAPEREADER_SIDE_SPLIT_H
#define ZX81_TAPEREADER_SIDE_SPLIT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tapereader/burst_timing.h"
#include "tapereader/classifier.h"

namespace tapereader {

// Bytes of the system variables before the program (0x4009 to 0x407D).
constexpr size_t sysvar_bytes = 116;

// Bytes of the longest saved name read.
constexpr size_t longest_name = 39;

// Bits a program's header can take: the longest name and the system variables.
constexpr size_t header_bits = 8 * (longest_name + sysvar_bytes);

// A pause between programs: silence of at least this many usual gaps between bits (about 0.26 s).
constexpr uint64_t pause_gaps = 200;

// A stretch with fewer bursts than this takes the timing of the whole recording.
constexpr size_t own_timing_bursts = 64;

// One bit of the side: its character ('0', '1', '?') and the sample at which
// it begins (for a bit-file input: its index among the bits).
struct SideBit {
    char c = '0';
    uint64_t sample = 0;
    uint64_t closer = 0;  // the sample that closed it (the next bit's first, or the end byte)
    int64_t length = 0;   // the length the windows classified it by (samples; 0 for a bit-file input)
};

// A stretch of the recording between two pauses: bursts[first, end).
struct SideBlock {
    size_t first = 0, end = 0;
};

// returns the stretches between pauses of bursts[0, n): a pause is a gap of
// at least pause_gaps usual gaps.
std::vector<SideBlock> side_blocks(const Burst* bursts, size_t n, const GapMeasure& gaps);

// appends the bits of bursts[first, end) as the classifier reads them with
// windows w: a bit begins at a burst after at least nplat of silence and is
// measured from its first sample to its last signal sample plus nfill. The
// last burst's gap closes its bit when it is at least nplat; stream_end (the
// war file's end byte) closes the very last one the same way.
void classify_bursts(const Burst* bursts, size_t first, size_t end, const BitWindows& w,
                     uint64_t stream_end, std::vector<SideBit>& out);

// What the first bits of a program say: its saved name and its own length.
struct ProgramHeader {
    size_t name_bytes = 0;     // bytes of the saved name, the last with bit 7 set
    std::string name;          // as file-name characters (ZxName)
    int64_t length = 0;        // E_LINE - 0x4009: the P file's bytes
};

// returns true when bits[pos, end) begin a program: a saved name of 1 to 39
// bytes (only its last with bit 7; strict: none with bit 6 either), then the
// 116 bytes of system variables whose E_LINE gives a length from 117 bytes to
// the end of the address space (strict: VERSN is 0 too, and D_FILE, VARS and
// E_LINE lie in order after the program's origin). '?' reads as 0.
bool parse_header(const std::vector<SideBit>& bits, size_t pos, size_t end, bool strict,
                  ProgramHeader& h);

// What the splitter made of a stretch of bits: a program or stray bytes.
struct SideSegment {
    bool program = false;
    ProgramHeader header;             // for a program
    std::vector<SideBit> bits;        // its bits, in order (none when split as the bits stream)
    size_t bit_count = 0;             // its bits
    uint64_t first_sample = 0;        // the sample (or bit index) of its first bit
    uint64_t last_closer = 0;         // the sample that closed its last bit
    size_t timing_block = 0;          // the block whose timing read them
    bool cut_off = false;             // the recording ends before its length
    bool short_at_pause = false;      // the next program begins before its length
    bool split_by_length = false;     // it follows the one before with no pause
    bool follows_program = false;     // stray bits right after a program's end by its length
    std::vector<uint64_t> pauses_inside;  // samples where a pause lies inside it
};

// Bits of one block read with one timing, one at a time: puts the next in
// the bit given and returns true, or returns false at the block's end.
using BitPull = std::function<bool(SideBit&)>;

// The blocks of a side as the split asks for them: in order, each at most
// once beyond the last one read.
struct SideBlocks {
    virtual ~SideBlocks() = default;
    // returns true when block k exists.
    virtual bool exists(size_t k) = 0;
    // returns the bits of block k as read with the timing of block t (t == k: its own; t <= k).
    virtual BitPull open(size_t k, size_t t) = 0;
    // tells that no block before k will be asked for again.
    virtual void release_before(size_t k) { (void)k; }
};

// Where the split puts the side's segments, in order: every bit one at a
// time as the split passes it (and whether it is a program's), then the
// segment the bits since the one before make, with no bits of its own
// (bit_count, first_sample and last_closer tell them).
struct SegmentSink {
    std::function<void(const SideBit&, bool program)> bit;
    std::function<void(SideSegment&)> segment;
};

// splits the side's blocks into segments, in order, covering every bit of
// the blocks: a program begins where a block begins with a program's first
// bits, or right after the one before ends by its length (or after a
// silence up to 4 bytes later, as files that carry a byte after E_LINE
// give); it ends at its length, at the next block that begins another
// program, or at the end of the recording; what belongs to no program is
// stray. A pause whose next block begins no program (by the strict rules: a
// pause inside a program is far likelier than a program whose system
// variables are out of order) lies inside the program (its length says it
// goes on). Holds a few thousand bits, whatever the length of the side.
void split_side(SideBlocks& blocks, const SegmentSink& sink);

// returns bits of block k as read with the timing of block t (t == k: its own).
using BlockBits = std::function<const std::vector<SideBit>&(size_t k, size_t t)>;

// returns the side's segments as split_side finds them in blocks whose bits
// are all at hand, each with its bits (a stray one's included).
std::vector<SideSegment> split_side(size_t blocks, const BlockBits& bits);

}  // namespace tapereader

#endif
