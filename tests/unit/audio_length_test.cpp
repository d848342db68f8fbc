// The frames an audio header promises are weighed against the file's length: a WAV or AIFF cut short gives what is missing, anything unknown gives nothing.
#include <gtest/gtest.h>

#include <string>

#include "tapereader/audio_length.h"

using namespace tapereader;

using tapereader::AudioLength;
using tapereader::audio_length_of;

namespace {

// Builds WAV and AIFF heads in memory and checks the frame counts that audio_length_of derives
// from them against a made-up file length. Small integer writers give the fields in either byte
// order, wav and aiff assemble heads from them, and length_of passes the bytes on with the length
// as a separate number, so neither samples nor a file on disk are needed. The last test checks the
// text printed for a recording that is cut short.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le16(uint32_t v) { return std::string{char(v), char(v >> 8)}; }
std::string be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }

// a WAV head up to its data: 16-bit stereo (4 bytes a frame), extra chunks first.
std::string wav(uint32_t data_size, const std::string& extra = "", bool big = false) {
    auto u32 = big ? be32 : le32;
    auto u16 = big ? be16 : le16;
    std::string fmt = "fmt " + u32(16) + u16(1) + u16(2) + u32(44100) + u32(176400) + u16(4) + u16(16);
    // The 36 bytes besides the samples are 4 for WAVE, 24 for the fmt chunk and 8 for the data
    // chunk's name and size.
    return std::string(big ? "RIFX" : "RIFF") + u32(36 + data_size) + "WAVE" + fmt + extra + "data" +
           u32(data_size);
}

// an AIFF head up to its samples: 8-bit mono, frames promised.
std::string aiff(uint32_t frames, const char* kind = nullptr) {
    std::string comm_body = be16(1) + be32(frames) + be16(8) + std::string(10, '\0');
    // AIFC extends COMM with a four-letter compression type and an empty, padded name; plain AIFF
    // has neither.
    if (kind) comm_body += std::string(kind, 4) + std::string(2, '\0');
    // The SSND size counts its offset and block words (8 bytes) plus one byte for each frame.
    return "FORM" + be32(0) + (kind ? "AIFC" : "AIFF") + "COMM" + be32(uint32_t(comm_body.size())) +
           comm_body + "SSND" + be32(8 + frames) + be32(0) + be32(0);
}

AudioLength length_of(const std::string& head, int64_t file_length) {
    return audio_length_of(reinterpret_cast<const unsigned char*>(head.data()), head.size(), file_length);
}

TEST(AudioLength, Table) {
    const std::string list = "LIST" + le32(5) + "abcde" + std::string(1, '\0');  // odd size, padded
    // body is the number of bytes the file has after its head. Only whole frames count as present:
    // 2001 bytes at 4 a frame hold 500, so 500 of the promised 1000 are missing.
    struct Row { const char* name; std::string head; int64_t body; int64_t promised, missing; };
    const Row rows[] = {
        {"whole_wav", wav(4000), 4000, 1000, 0},
        {"wav_cut_in_half", wav(4000), 2000, 1000, 500},
        {"wav_cut_inside_a_frame", wav(4000), 2001, 1000, 500},
        {"wav_without_data", wav(4000), 0, 1000, 1000},
        {"wav_longer_than_promised", wav(4000), 6000, 1000, 0},
        {"wav_with_a_padded_chunk_first", wav(4000, list), 1000, 1000, 750},
        {"rifx_cut", wav(4000, "", true), 3000, 1000, 250},
        {"wav_size_left_open", wav(0xFFFFFFFFu), 100, 0, 0},
        {"wav_size_zero", wav(0), 100, 0, 0},
        {"aiff_whole", aiff(5000), 5000, 5000, 0},
        {"aiff_cut", aiff(5000), 1000, 5000, 4000},
        {"aifc_uncompressed_cut", aiff(5000, "NONE"), 1000, 5000, 4000},
        {"aifc_compressed", aiff(5000, "ulaw"), 1000, 0, 0},
        {"raw_samples", std::string(100, '\x80'), 0, 0, 0},
        {"flac", "fLaC" + std::string(60, '\0'), 0, 0, 0},
        {"wav_head_cut_before_data", wav(4000).substr(0, 30), 0, 0, 0},
    };
    for (const Row& r : rows) {
        const AudioLength got = length_of(r.head, int64_t(r.head.size()) + r.body);
        EXPECT_EQ(got.promised, r.promised) << r.name;
        EXPECT_EQ(got.missing, r.missing) << r.name;
    }
}

TEST(AudioLength, Warning) {
    AudioLength l;
    l.promised = 441000;
    l.missing = 220500;
    // The seconds come from the missing frames, 220500 / 44100 = 5.00, not from the frames still
    // there.
    EXPECT_EQ(tapereader::audio_length_warning("rec.wav", l, 44100),
              "*** warning *** rec.wav is cut short (premature end): 220500 of its 441000 frames "
              "are missing (5.00 s)\n");
}

}  // namespace
