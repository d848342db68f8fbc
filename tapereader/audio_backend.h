// The audio-file backend: WAV, AIFF, FLAC, Ogg, MP3 and the other files
// libsndfile reads, their frames reduced from high rates, mixed to 8-bit
// samples for a plain run, or combined at full precision from the channels
// that carry the tape for the conditioning. The only reader code that calls libsndfile.
#ifndef ZX81_TAPEREADER_AUDIO_BACKEND_H
#define ZX81_TAPEREADER_AUDIO_BACKEND_H

#include <cstdio>
#include <memory>
#include <string>

#include "common/audio_signature.h"
#include "tapereader/decoder.h"
#include "tapereader/sample_backend.h"

namespace tapereader {

// returns true when this build reads audio files (it was built with libsndfile).
bool audio_files_supported();

// How opening an audio file went.
struct AudioOpening {
    std::unique_ptr<SampleBackend> backend;  // null when the file could not be read as audio
    std::string reason;                      // then: why, as the decode error names it
    std::string refusal;                     // then: why, as the line about a raw file names it
    bool read_failed = false;                // then: a read of the file failed
};

// opens the audio file in file (named path) from its first byte through
// libsndfile; container is what its signature says (not_audio: known by its
// extension only). With opt.more_info the file is described on standard
// output; unless quiet, lossy coding and a file cut short are warned of.
AudioOpening open_audio_backend(FILE* file, const std::string& path, common::AudioContainer container,
                                const DecoderOptions& opt, bool quiet);

// How the frames of an audio file are fetched from libsndfile.
enum AudioSampleKind { kind_short, kind_int, kind_float };

// returns how frames of the libsndfile subformat (format & SF_FORMAT_SUBMASK) are fetched.
AudioSampleKind sample_kind_of(int subformat);

// returns the container of a libsndfile major format (format & SF_FORMAT_TYPEMASK).
common::AudioContainer container_of_major(int major);

// returns true when the libsndfile format (major and subformat) is lossy coding.
bool is_lossy_format(int format);

// returns the precision in bits of samples of the libsndfile subformat.
int sample_bits_of(int subformat);

// returns a readable name of the libsndfile subformat ("16-bit PCM", "32-bit float", ...).
const char* sample_format_name(int subformat);

}  // namespace tapereader

#endif
