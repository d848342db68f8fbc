// The recording as a stream of unsigned 8-bit samples, one per frame: a raw
// sample file, or the frames of an audio file (WAV, AIFF, FLAC, Ogg) read
// through libsndfile, mixed to one channel and scaled to 8 bits; when
// conditioned, an audio file's float samples go to the conditioner as they
// are, from the channels that carry the tape.
#ifndef ZX81_TAPEREADER_SAMPLE_SOURCE_H
#define ZX81_TAPEREADER_SAMPLE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/audio_signature.h"
#include "tapereader/channels.h"
#include "tapereader/conditioner.h"
#include "tapereader/decoder.h"

#if ZX_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace tapereader {

// Recordings above this rate are reduced before decoding (frames per second):
// the decoder counts its timing in samples and its period histogram ends at 511.
constexpr int max_decode_rate = 96000;

// How the frames of an audio file are fetched from libsndfile.
enum AudioSampleKind { kind_short, kind_int, kind_float };

struct ReportCollector;

// On a whole side (-s), a silence at least this long is a pause between
// programs rather than lost signal (seconds).
constexpr double side_pause_s = 0.25;

struct SampleSource {
    std::string path;
    FILE* file = nullptr;      // the recording, raw or audio
    bool read_failed = false;  // a read error (not the end of the recording) was met

    // the first bytes, read to recognise the container; a raw read serves them first
    unsigned char head[common::signature_bytes] = {};
    size_t head_len = 0;
    size_t head_pos = 0;

    common::AudioContainer container = common::not_audio;
    bool lossy = false;        // the audio file's coding (MP3, Vorbis, Opus) loses detail
    bool at_end = false;       // the audio file has delivered its last frame
    int rate = 0;              // frames per second of the audio file
    int channels = 1;
    int factor = 1;            // frames averaged into one sample
    AudioSampleKind kind = kind_short;
    int subformat = 0;         // the audio file's sample format (libsndfile's subtype)
    int sample_bits = 16;      // precision of the file's samples
    size_t block_frames = 0;   // frames fetched per libsndfile read
    std::vector<short> shorts; // one block of interleaved frames, by kind
    std::vector<int> ints;
    std::vector<float> floats;
#if ZX_HAVE_SNDFILE
    SNDFILE* sndfile = nullptr;
#endif

    // conditioning: on for every audio file, and for a raw file with -a
    bool conditioning = false;
    bool report_levels = false;  // -m: print what conditioning measured at the end
    bool pauses_expected = false;  // -s: a long silence is a pause between programs, no lost signal
    bool levels_due = false;     // the whole recording is conditioned: print them on closing
    bool input_done = false;     // every sample has gone into the conditioner
    Conditioner cond;
    std::vector<float> cond_in;  // one block of samples on their way in
    std::vector<unsigned char> held;  // a raw file's first samples, read to measure its rate
    bool rate_measured = false;       // a raw file's rate was measured from its pulses, not taken as usual
    size_t held_pos = 0;              // the next of them to deliver

    // -v: the decode report sees every sample as read and every dropout
    ReportCollector* tap = nullptr;
    bool quiet = false;  // no dropout warnings: the recording is being read a second time
    // an audio file is conditioned from its float samples, its channels combined by mix
    bool full_precision = false;
    ChannelMix mix;
    std::vector<float> frames;        // one block of frames (all channels), reduced, as floats
    std::vector<float> ahead;         // the first frames, read to choose the channels
    size_t ahead_pos = 0;             // the next of them (in frames) to deliver
};

// opens the recording at path; returns false after writing
// " *** error ***   Can't read file %s \n" (or the audio file's reason) to
// standard error. With more_info an audio file is described on standard output.
bool sample_source_open(SampleSource& src, const std::string& path, const DecoderOptions& opt);

// turns conditioning on when opt asks for it (-a) or the recording is an
// audio file: every later read returns conditioned samples.
void sample_source_condition(SampleSource& src, const DecoderOptions& opt);

// returns the number of samples put into buf, up to n; fewer than n only at
// the end of the recording or on a read error (then read_failed is set).
size_t sample_source_read(SampleSource& src, unsigned char* buf, size_t n);

// closes the recording; with -m and conditioning, once the whole recording
// was read, first prints what the conditioning measured.
void sample_source_close(SampleSource& src);

// ---- pure pieces ----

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

// returns the smallest factor that brings rate to max_decode_rate or below (1 if it is already).
int reduction_factor(int rate);

// Each mix_* turns frames interleaved frames of channels values into
// ceil(frames / factor) samples: every sample is the mean of factor
// consecutive frames over all their channels (the last one of what is left),
// scaled so that silence is 128 and full scale spans 0..255. Returns the count.

// 16-bit values (8-bit data as libsndfile widens it: value * 256, so 8-bit data keeps its values).
size_t mix_short(const short* in, size_t frames, int channels, int factor, unsigned char* out);

// 32-bit values (24- and 32-bit data, left-justified).
size_t mix_int(const int* in, size_t frames, int channels, int factor, unsigned char* out);

// float values, full scale -1.0..1.0; beyond it clips, NaN is silence.
size_t mix_float(const float* in, size_t frames, int channels, int factor, unsigned char* out);

// Each frames_* turns frames interleaved frames of channels values into
// ceil(frames / factor) frames of float values (full scale -1..1): every
// value the mean of factor consecutive frames of its channel (the last one
// of what is left); beyond full scale clips, NaN is 0. Returns the count.
size_t frames_short(const short* in, size_t frames, int channels, int factor, float* out);
size_t frames_int(const int* in, size_t frames, int channels, int factor, float* out);
size_t frames_float(const float* in, size_t frames, int channels, int factor, float* out);

// returns the -m line describing an audio file, newline included.
std::string describe_audio(common::AudioContainer c, int rate, int channels, const char* format, int factor);

#if ZX_HAVE_SNDFILE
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
#endif

}  // namespace tapereader

#endif
