/*
 * Works out from a file's first bytes how many sound frames its header announces and how many lie
 * beyond the file's real end. The container's signature selects a walk over the WAV or AIFF
 * chunks, which needs the format chunk before the sound chunk because the frame size comes from
 * it. Whatever cannot be followed leaves both counts at zero, which reads as nothing missing.
 */
#include "tapereader/audio_length.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace tapereader {

namespace {

// Chunk sizes that a writer which could not go back leaves in the header.
constexpr uint32_t size_left_open = 0xFFFFFFFFu;

// returns the 16 or 32-bit value at p, little-endian or big-endian.
uint32_t read_u32(const unsigned char* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}
uint32_t read_u16(const unsigned char* p, bool big) {
    return big ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
}

// returns the length of a WAV (RIFF, big-endian RIFX) file.
AudioLength wav_length(const unsigned char* head, size_t n, int64_t file_length, bool big) {
    AudioLength out;
    uint32_t block_align = 0;
    // Chunks follow the 12-byte file header, each with a 4-byte name and a 4-byte size; the walk
    // ends when the next chunk header is not wholly inside head.
    for (size_t at = 12; at + 8 <= n;) {
        const uint32_t size = read_u32(head + at + 4, big);
        if (memcmp(head + at, "fmt ", 4) == 0 && at + 8 + 14 <= n)
            block_align = read_u16(head + at + 8 + 12, big);
        if (memcmp(head + at, "data", 4) == 0) {
            if (block_align == 0 || size == 0 || size == size_left_open) return out;
            // Only the data chunk's header has to lie within head; what follows it is measured
            // from the file's length. With size 1000, block_align 4 and 400 bytes present, 250
            // frames are promised, 100 are held and 150 are missing.
            const int64_t present = file_length - static_cast<int64_t>(at + 8);
            out.promised = size / block_align;
            if (present < static_cast<int64_t>(size))
                out.missing = out.promised - (present > 0 ? present : 0) / block_align;
            return out;
        }
        // Chunks are padded to an even length that the size does not count: a size of 5 moves on
        // by 8 + 5 + 1 = 14 bytes.
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return out;
}

// returns the length of an AIFF or uncompressed AIFC file.
AudioLength aiff_length(const unsigned char* head, size_t n, int64_t file_length, bool aifc) {
    AudioLength out;
    uint32_t frames = 0, frame_bytes = 0;
    bool comm = false;
    for (size_t at = 12; at + 8 <= n;) {
        const uint32_t size = read_u32(head + at + 4, true);
        if (memcmp(head + at, "COMM", 4) == 0 && at + 8 + 18 <= n) {
            if (aifc && at + 8 + 22 <= n) {
                const unsigned char* kind = head + at + 8 + 18;
                // The frame size below holds only for samples stored uncompressed, so other kinds
                // end the search with zeros.
                if (memcmp(kind, "NONE", 4) != 0 && memcmp(kind, "sowt", 4) != 0 &&
                    memcmp(kind, "twos", 4) != 0 && memcmp(kind, "raw ", 4) != 0 &&
                    memcmp(kind, "fl32", 4) != 0 && memcmp(kind, "FL32", 4) != 0 &&
                    memcmp(kind, "fl64", 4) != 0 && memcmp(kind, "FL64", 4) != 0)
                    return out;
            }
            const uint32_t channels = read_u16(head + at + 8, true);
            frames = read_u32(head + at + 10, true);
            // Each sample takes whole bytes: 12 bits round up to 2 bytes, so two channels make
            // frames of 4.
            frame_bytes = channels * ((read_u16(head + at + 14, true) + 7) / 8);
            comm = true;
        }
        if (memcmp(head + at, "SSND", 4) == 0) {
            if (!comm || frame_bytes == 0 || frames == 0 || at + 16 > n) return out;
            // The sound chunk opens with an offset and a block size of 4 bytes each, hence 16
            // bytes from the chunk's start, and the offset then moves the first frame further on.
            const int64_t data_start = static_cast<int64_t>(at + 16) + read_u32(head + at + 8, true);
            const int64_t present = file_length - data_start;
            // The product is taken in 64 bits, as a large frame count times the frame size can
            // exceed 32.
            const int64_t promised_bytes = int64_t{frames} * frame_bytes;
            out.promised = frames;
            // A data start past the end of the file makes present negative, which counts as no
            // frames held. A partly present frame counts as missing, since the division rounds
            // down.
            if (present < promised_bytes)
                out.missing = frames - (present > 0 ? present : 0) / frame_bytes;
            return out;
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return out;
}

}  // namespace

AudioLength audio_length_of(const unsigned char* head, size_t n, int64_t file_length) {
    // The form type compared below takes up bytes 8 to 11.
    if (n < 12) return AudioLength();
    if (memcmp(head + 8, "WAVE", 4) == 0) {
        if (memcmp(head, "RIFF", 4) == 0) return wav_length(head, n, file_length, false);
        if (memcmp(head, "RIFX", 4) == 0) return wav_length(head, n, file_length, true);
    }
    if (memcmp(head, "FORM", 4) == 0) {
        if (memcmp(head + 8, "AIFF", 4) == 0) return aiff_length(head, n, file_length, false);
        if (memcmp(head + 8, "AIFC", 4) == 0) return aiff_length(head, n, file_length, true);
    }
    return AudioLength();
}

std::string audio_length_warning(const std::string& path, const AudioLength& length, int rate) {
    char line[160];
    const double seconds = rate > 0 ? static_cast<double>(length.missing) / rate : 0.0;
    snprintf(line, sizeof line,
             " is cut short (premature end): %" PRId64 " of its %" PRId64
             " frames are missing (%.2f s)\n",
             length.missing, length.promised, seconds);
    // The path is joined outside the fixed buffer, so a long one is not cut.
    return "*** warning *** " + path + line;
}

}  // namespace tapereader
