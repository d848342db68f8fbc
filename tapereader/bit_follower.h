// The bit stage run in step with the war stage: the classifier walks each
// chunk of war bytes as soon as it is written, so that the war file is not
// read back. What it makes waits until the war stage has ended: the bit file's
// characters and the unknown-bit lines are kept in spill buffers, and the bit
// stage shows and writes them only then, in the order a separate pass would.
#ifndef ZX81_TAPEREADER_BIT_FOLLOWER_H
#define ZX81_TAPEREADER_BIT_FOLLOWER_H

#include <cstddef>
#include <string>

#include "tapereader/classifier.h"
#include "tapereader/decoder.h"
#include "tapereader/spill_buffer.h"

namespace tapereader {

// Memory bounds of the two spill buffers (bytes).
constexpr size_t follower_bits_memory = 512 * 1024;
constexpr size_t follower_lines_memory = 64 * 1024;

// Where the follower stands.
enum FollowerState {
    follower_waiting,    // no war bytes seen yet
    follower_following,  // the classifier has walked every war byte written so far
    follower_dropped     // not following (no timing after the first chunk, or a byte lost):
                         // the bit stage reads the war file instead
};

struct BitFollower {
    FollowerState state = follower_waiting;
    BitWindows windows;
    ClassifierState walk;
    MaskWalk words;          // the walk while a chunk is handed over word by word
    int64_t chunk_origin = 0;  // index of that chunk's first byte
    bool kept = true;          // every bit and line of that chunk was kept
    int32_t bit_column = 0;  // characters on the current line of the bit file
    SpillBuffer bits;        // the bit file's content
    SpillBuffer lines;       // the unknown-bit lines, as they are printed
    BitTiming timing;        // the timing it follows (whether the run is conditioned)
    int64_t unknown = 0;     // unknown bits met
};

// hands the follower the next n war bytes, as written; the first call (the
// first chunk, already measured) starts the classifier when timing holds both
// periods, or drops the follower for good when it does not.
void follower_take(BitFollower& follower, const DecoderOptions& opt, const BitTiming& timing,
                   const unsigned char* bytes, size_t n);

// returns true when the follower can take the next chunk as signal masks,
// word by word, while the chunk is being made (it is walking, armed, nplat above 0).
inline bool follower_takes_words(const BitFollower& f) {
    return f.state == follower_following && f.walk.armed && f.windows.nplat > 0;
}

// keeps the bit c closed by war byte at (and, for '?', its line); false when
// anything was lost.
bool follower_keep(BitFollower& f, char c, int64_t at);

// starts handing over a chunk word by word.
inline void follower_begin_words(BitFollower& f) {
    f.chunk_origin = f.walk.nsample;
    f.words = mask_walk_from(f.walk);
    f.kept = true;
}

// hands over the word of 64 war bytes at offset in the chunk, whose signal
// bytes are the bits of m; the words come in order, the last may be shorter
// (its missing bytes silent).
inline void follower_take_word(BitFollower& f, uint64_t m, uint32_t offset) {
    mask_walk_word(f.windows, f.words, m, f.chunk_origin + offset,
                   [&f](char c, int64_t at) { f.kept = follower_keep(f, c, at) && f.kept; });
}

// hands over n words of 64 war bytes in a row, the first at offset in the
// chunk, whose signal bytes are the bits of masks[0, n); as follower_take_word
// on each in turn.
void follower_take_words(BitFollower& f, const uint64_t* masks, uint32_t n, uint32_t offset);

// ends a chunk of n bytes handed over word by word.
void follower_end_words(BitFollower& f, uint32_t n);

// returns true when the follower has walked the whole war file (end byte
// included) and kept all it made.
bool follower_complete(const BitFollower& follower);

// the bit stage's work for a complete follower: prints the unknown-bit lines
// and writes the bit file with the same checks, messages and results as
// make_bit_file; returns false after its message on failure.
bool follower_write_bit_file(BitFollower& follower, const std::string& war_path,
                             const std::string& bit_path);

}  // namespace tapereader

#endif
