// The one interface every way of reading a recording has: a backend reads
// a raw sample file or an audio file, as 8-bit samples for a plain run, or
// at full precision for the conditioning, and tells what the recording is.
#ifndef ZX81_TAPEREADER_SAMPLE_BACKEND_H
#define ZX81_TAPEREADER_SAMPLE_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/audio_signature.h"
#include "tapereader/decoder.h"

namespace tapereader {

// What a backend tells of its recording.
struct RecordingFormat {
    common::AudioContainer container = common::not_audio;  // not_audio: raw samples
    int rate = 0;            // frames per second the file states (0: a raw file states none)
    int channels = 1;
    int factor = 1;          // frames averaged into one sample
    int sample_bits = 8;     // precision of the samples (lossy coding: 8)
    std::string coding;      // the samples' coding ("16-bit PCM", ...), empty for raw samples
    bool lossy = false;      // the coding (MP3, Vorbis, Opus) loses detail
    bool rate_measured = false;  // a raw file's rate was measured from its pulses, not taken as usual
};

class SampleBackend {
public:
    virtual ~SampleBackend() = default;

    // returns the number of 8-bit samples (silence 128, mixed to one channel,
    // reduced) put into buf, up to n; fewer only at the end or on a read error.
    virtual size_t read_bytes(unsigned char* buf, size_t n) = 0;

    // prepares reading at full precision for the conditioning (the rate of a
    // raw file measured, an audio file's channels chosen); returns the rate
    // of the samples that read_full delivers. quiet: no hints.
    virtual int start_full_precision(const DecoderOptions& opt, bool quiet) = 0;

    // returns the number of samples (full scale -1..1, one channel) put into
    // out, up to n; fewer only at the end or on a read error.
    virtual size_t read_full(float* out, size_t n) = 0;

    // returns the precision of the samples read_full delivers, in bits; 0 when
    // they are 8-bit samples widened, which the conditioning takes as they are.
    virtual int full_precision_bits() const = 0;

    // returns what -m says at the end of how the channels were combined (empty: nothing).
    virtual std::string channel_note() const = 0;

    // returns true once a read error (not the end of the recording) was met.
    virtual bool failed() const = 0;

    // from now on keeps the line a read_full would print (a damaged stream's
    // reason) for the caller to print, instead of printing it; returns false,
    // keeping nothing, when a read may print what cannot be kept (a lossy
    // decoder's own complaints).
    virtual bool keep_messages() { return true; }

    // returns true once a line was kept, with its text (for standard error)
    // and the number of samples delivered before the read_full that would
    // have printed it: the first that asked for more.
    virtual bool kept_message(std::string& text, uint64_t& after) const {
        (void)text;
        (void)after;
        return false;
    }

    // returns what the recording is.
    virtual const RecordingFormat& format() const = 0;
};

}  // namespace tapereader

#endif
