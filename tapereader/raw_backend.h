// The raw-file backend: a recording of unsigned 8-bit mono samples with no
// header, whose rate is measured from its pulses when it is conditioned; and
// the guess of what a raw file's bytes look like when they are something else.
#ifndef ZX81_TAPEREADER_RAW_BACKEND_H
#define ZX81_TAPEREADER_RAW_BACKEND_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "tapereader/sample_backend.h"

namespace tapereader {

// returns a backend reading the raw samples of file (named path): first the
// head_len bytes of head already read from it, then the file from where it
// stands. read_failed: reading head met an error (the first read reports it).
std::unique_ptr<SampleBackend> open_raw_backend(FILE* file, const std::string& path,
                                                const unsigned char* head, size_t head_len,
                                                bool read_failed);

// What the bytes of a raw recording look like.
enum RawLayout { raw_8bit_mono, raw_16bit, raw_stereo };

// returns what the raw samples s[0, n) look like: 16-bit values (the two byte
// phases differ, one of them holding high bytes near 0 or 255), interleaved
// stereo (the phases differ, and each byte is nearer the next but one than
// its neighbour), or 8-bit mono samples as expected.
RawLayout guess_raw_layout(const unsigned char* s, size_t n);

// returns the one-line hint, with the sox command that converts the file at
// path, for a raw recording of layout; empty for raw_8bit_mono.
std::string raw_layout_hint(const std::string& path, RawLayout layout);

}  // namespace tapereader

#endif
