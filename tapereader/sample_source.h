// The recording as a stream of unsigned 8-bit samples, one per frame.
#ifndef ZX81_TAPEREADER_SAMPLE_SOURCE_H
#define ZX81_TAPEREADER_SAMPLE_SOURCE_H

#include <cstddef>
#include <string>

#include "tapereader/decoder.h"

struct SampleSource {
    std::string path;
    FILE* file = nullptr;      // raw sample file
    bool read_failed = false;  // a read error (not the end of the recording) was met
};

// opens the recording at path; returns false after writing
// " *** error ***   Can't read file %s \n" (or the audio reason) to standard error.
bool sample_source_open(SampleSource& src, const std::string& path, const DecoderOptions& opt);

// returns the number of samples put into buf, up to n; fewer than n only at
// the end of the recording or on a read error (then read_failed is set).
size_t sample_source_read(SampleSource& src, unsigned char* buf, size_t n);

// closes the recording.
void sample_source_close(SampleSource& src);

#endif
