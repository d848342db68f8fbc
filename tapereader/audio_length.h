// How many frames an audio file's header promises and how many its length
// holds, so that a file cut short (a copy that stopped, a broken download)
// is told rather than decoded as if whole.
#ifndef ZX81_TAPEREADER_AUDIO_LENGTH_H
#define ZX81_TAPEREADER_AUDIO_LENGTH_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tapereader {

// Bytes of an audio file's head looked at for its chunk sizes.
constexpr size_t audio_head_bytes = 65536;

// What the header of a WAV or AIFF file says of its length.
struct AudioLength {
    int64_t promised = 0;  // frames the header gives
    int64_t missing = 0;   // frames of them beyond the end of the file (0: whole or unknown)
};

// returns the frames promised and missing for a file of file_length bytes
// whose first n bytes are head. Gives zeros for another container, a header it
// cannot follow, a compressed AIFC, and the sizes a streaming writer leaves
// open (0 or 0xFFFFFFFF).
AudioLength audio_length_of(const unsigned char* head, size_t n, int64_t file_length);

// returns the warning line for a file at path cut short by length.missing frames at rate.
std::string audio_length_warning(const std::string& path, const AudioLength& length, int rate);

}  // namespace tapereader

#endif
