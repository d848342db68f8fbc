#include "tapereader/sample_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/checked_file.h"
#include "common/file_check.h"
#include "common/stderr_mute.h"
#include "tapereader/audio_length.h"
#include "tapereader/report_collect.h"

namespace tapereader {

// Values fetched per libsndfile read (all channels), bounding the block buffer.
constexpr size_t audio_block_values = 1 << 16;

// ---- pure pieces ----

// Samples a layout guess needs at the least, and how far apart the two byte
// phases' value histograms must lie (total variation distance) to tell
// interleaved channels, and 16-bit values (the two phases of mono 8-bit
// samples lie within a few hundredths, but an oversampled one up to 0.29).
constexpr size_t layout_min_samples = 4096;
constexpr double stereo_phase_distance = 0.15;
constexpr double wide_phase_distance = 0.3;
// A phase whose middle byte lies this far from 128 holds the high bytes of 16-bit values.
constexpr int high_byte_distance = 96;

RawLayout guess_raw_layout(const unsigned char* s, size_t n) {
    if (n < layout_min_samples) return raw_8bit_mono;
    std::vector<size_t> hist(512, 0);
    int64_t lag1 = 0, lag2 = 0;
    for (size_t i = 0; i < n; ++i) {
        hist[(i & 1) * 256 + s[i]] += 1;
        if (i + 1 < n) lag1 += std::abs(int{s[i]} - int{s[i + 1]});
        if (i + 2 < n) lag2 += std::abs(int{s[i]} - int{s[i + 2]});
    }
    const double even = static_cast<double>((n + 1) / 2), odd = static_cast<double>(n / 2);
    double distance = 0;
    for (int v = 0; v < 256; ++v) distance += std::fabs(hist[v] / even - hist[256 + v] / odd);
    distance /= 2;
    if (distance < stereo_phase_distance) return raw_8bit_mono;
    // the middle distance from 128 of each phase: high bytes of quiet 16-bit values lie near 0 or 255
    for (int phase = 0; phase < 2; ++phase) {
        std::vector<size_t> by_distance(129, 0);
        size_t count = 0;
        for (int v = 0; v < 256; ++v) {
            by_distance[static_cast<size_t>(std::abs(v - 128))] += hist[static_cast<size_t>(phase * 256 + v)];
            count += hist[static_cast<size_t>(phase * 256 + v)];
        }
        size_t seen = 0;
        int middle = 0;
        while (middle < 128 && (seen += by_distance[static_cast<size_t>(middle)]) <= count / 2) ++middle;
        if (middle >= high_byte_distance && distance >= wide_phase_distance) return raw_16bit;
    }
    // interleaved channels: each sample is nearer its own channel's next than its neighbour
    return lag2 < lag1 ? raw_stereo : raw_8bit_mono;
}

std::string raw_layout_hint(const std::string& path, RawLayout layout) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? path.substr(0, dot) : path;
    if (layout == raw_16bit)
        return "*** warning *** " + path + " looks like 16-bit samples, not 8-bit: convert it first, e.g. "
               "sox -t raw -r 44100 -e signed -b 16 -c 1 " + path + " -t raw -e unsigned -b 8 " + base +
               "-8bit.raw (with its real rate and channels)\n";
    if (layout == raw_stereo)
        return "*** warning *** " + path + " looks like interleaved stereo samples: mix it to mono first, e.g. "
               "sox -t raw -r 22050 -e unsigned -b 8 -c 2 " + path + " -c 1 " + base +
               "-mono.raw (with its real rate)\n";
    return std::string();
}

int reduction_factor(int rate) {
    if (rate <= max_decode_rate) return 1;
    // rounded up in 64 bits: a header may give any rate up to the largest int
    return static_cast<int>((int64_t{rate} + max_decode_rate - 1) / max_decode_rate);
}

// returns sum / d rounded towards minus infinity (d > 0).
static inline int64_t floor_div(int64_t sum, int64_t d) {
    int64_t q = sum / d;
    return (sum % d < 0) ? q - 1 : q;
}

// returns the 8-bit sample of the mean of count values of bits-bit data summing to sum.
template <int bits>
static inline unsigned char scale_mean(int64_t sum, int64_t count) {
    int64_t mean = count == 1 ? sum : floor_div(sum, count);
    return (unsigned char)((mean >> (bits - 8)) + 128);  // arithmetic shift: rounds down
}

// the shared walk of mix_short and mix_int.
template <int bits, typename T>
static size_t mix_integer(const T* in, size_t frames, int channels, int factor, unsigned char* out) {
    if (channels == 1 && factor == 1) {
        for (size_t i = 0; i < frames; ++i) out[i] = scale_mean<bits>(in[i], 1);
        return frames;
    }
    size_t produced = 0;
    for (size_t f = 0; f < frames; f += (size_t)factor) {
        size_t group = frames - f < (size_t)factor ? frames - f : (size_t)factor;
        const T* p = in + f * (size_t)channels;
        size_t values = group * (size_t)channels;
        int64_t sum = 0;
        for (size_t v = 0; v < values; ++v) sum += p[v];
        out[produced++] = scale_mean<bits>(sum, (int64_t)values);
    }
    return produced;
}

size_t mix_short(const short* in, size_t frames, int channels, int factor, unsigned char* out) {
    return mix_integer<16>(in, frames, channels, factor, out);
}

size_t mix_int(const int* in, size_t frames, int channels, int factor, unsigned char* out) {
    return mix_integer<32>(in, frames, channels, factor, out);
}

// returns the 8-bit sample of a float value (full scale -1..1), clipped; NaN is silence.
static inline unsigned char scale_float(double mean) {
    double x = mean * 128.0 + 128.0;
    if (x != x) return 128;
    if (x <= 0.0) return 0;
    if (x >= 255.0) return 255;
    return (unsigned char)x;  // x > 0: truncation rounds down
}

size_t mix_float(const float* in, size_t frames, int channels, int factor, unsigned char* out) {
    if (channels == 1 && factor == 1) {
        for (size_t i = 0; i < frames; ++i) out[i] = scale_float(in[i]);
        return frames;
    }
    size_t produced = 0;
    for (size_t f = 0; f < frames; f += (size_t)factor) {
        size_t group = frames - f < (size_t)factor ? frames - f : (size_t)factor;
        const float* p = in + f * (size_t)channels;
        size_t values = group * (size_t)channels;
        double sum = 0.0;
        for (size_t v = 0; v < values; ++v) sum += p[v];
        out[produced++] = scale_float(sum / (double)values);
    }
    return produced;
}

// returns the float value of v, clipped to full scale; NaN is 0.
static inline float clip_value(float v) {
    if (v != v) return 0.0f;
    return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

// the shared walk of the frames_* reductions; scale turns a value into full scale.
template <typename T>
static size_t frames_of(const T* in, size_t frames, int channels, int factor, float scale, float* out) {
    const size_t n = (size_t)channels;
    if (factor == 1) {
        for (size_t v = 0; v < frames * n; ++v) out[v] = clip_value((float)in[v] * scale);
        return frames;
    }
    size_t produced = 0;
    for (size_t f = 0; f < frames; f += (size_t)factor, ++produced) {
        size_t group = frames - f < (size_t)factor ? frames - f : (size_t)factor;
        for (size_t c = 0; c < n; ++c) {
            double sum = 0.0;
            for (size_t g = 0; g < group; ++g) {
                float v = (float)in[(f + g) * n + c];
                sum += v != v ? 0.0 : v;
            }
            out[produced * n + c] = clip_value((float)(sum / (double)group) * scale);
        }
    }
    return produced;
}

size_t frames_short(const short* in, size_t frames, int channels, int factor, float* out) {
    return frames_of(in, frames, channels, factor, 1.0f / 32768.0f, out);
}

size_t frames_int(const int* in, size_t frames, int channels, int factor, float* out) {
    return frames_of(in, frames, channels, factor, 1.0f / 2147483648.0f, out);
}

size_t frames_float(const float* in, size_t frames, int channels, int factor, float* out) {
    return frames_of(in, frames, channels, factor, 1.0f, out);
}

std::string describe_audio(common::AudioContainer c, int rate, int channels, const char* format, int factor) {
    char line[256];
    int len = snprintf(line, sizeof line, "audio file: %s, %d frames/s, %d channel%s, %s",
                       common::container_name(c), rate, channels, channels == 1 ? "" : "s", format);
    std::string text(line, len < 0 ? 0 : (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
    if (factor > 1) {
        snprintf(line, sizeof line, ", reduced by %d to %d frames/s", factor, rate / factor);
        text += line;
    }
    return text + "\n";
}

// ---- libsndfile ----

#if ZX_HAVE_SNDFILE

AudioSampleKind sample_kind_of(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_DWVW_N:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
        return kind_int;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return kind_float;
    default:
        return kind_short;
    }
}

int sample_bits_of(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
        return 24;
    default:
        return 16;
    }
}

const char* sample_format_name(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_S8: return "8-bit signed PCM";
    case SF_FORMAT_PCM_U8: return "8-bit unsigned PCM";
    case SF_FORMAT_PCM_16: return "16-bit PCM";
    case SF_FORMAT_PCM_24: return "24-bit PCM";
    case SF_FORMAT_PCM_32: return "32-bit PCM";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_ULAW: return "u-law";
    case SF_FORMAT_ALAW: return "A-law";
    case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM: return "MS ADPCM";
    case SF_FORMAT_GSM610: return "GSM 6.10";
    case SF_FORMAT_VORBIS: return "Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_I: return "MPEG layer I";
    case SF_FORMAT_MPEG_LAYER_II: return "MPEG layer II";
    case SF_FORMAT_MPEG_LAYER_III: return "MPEG layer III";
    case SF_FORMAT_ALAC_16: return "16-bit ALAC";
    case SF_FORMAT_ALAC_20: return "20-bit ALAC";
    case SF_FORMAT_ALAC_24: return "24-bit ALAC";
    case SF_FORMAT_ALAC_32: return "32-bit ALAC";
    default: return "compressed";
    }
}

common::AudioContainer container_of_major(int major) {
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return common::container_wav;
    case SF_FORMAT_RF64: return common::container_rf64;
    case SF_FORMAT_AIFF: return common::container_aiff;
    case SF_FORMAT_FLAC: return common::container_flac;
    case SF_FORMAT_OGG: return common::container_ogg;
    case SF_FORMAT_MPEG: return common::container_mp3;
    case SF_FORMAT_AU: return common::container_au;
    case SF_FORMAT_CAF: return common::container_caf;
    case SF_FORMAT_W64: return common::container_w64;
    case SF_FORMAT_VOC: return common::container_voc;
    default: return common::container_other;
    }
}

bool is_lossy_format(int format) {
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return true;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

// returns what the raw-file line says of a file libsndfile refused with reason:
// its reason without the closing full stop, or "format not recognised" where
// libsndfile found no format (it then sometimes names a missing file instead).
static std::string refusal_reason(const std::string& reason) {
    if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT || reason.find("does not exist") != std::string::npos)
        return "format not recognised";
    std::string text = reason;
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// libsndfile reads the recording through the source's own stream, so that a
// read error is seen as one.
static sf_count_t vio_length(void* user) {
    return common::stream_length(static_cast<SampleSource*>(user)->file);
}

static sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    return common::stream_seek(static_cast<SampleSource*>(user)->file, offset, whence);
}

static sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    SampleSource* src = static_cast<SampleSource*>(user);
    size_t got = fread(ptr, 1, (size_t)count, src->file);
    if (got < (size_t)count && ferror(src->file)) src->read_failed = true;
    return (sf_count_t)got;
}

static sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }

static sf_count_t vio_tell(void* user) {
    return ftello(static_cast<SampleSource*>(user)->file);
}

// prints a warning when the header of the audio file promises more frames than
// the file holds; a stream, whose length is not known, is not looked at.
static void warn_if_cut_short(const SampleSource& src) {
    struct stat st;
    const int fd = fileno(src.file);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::vector<unsigned char> head(audio_head_bytes);
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    if (got <= 0) return;
    const AudioLength length = audio_length_of(head.data(), static_cast<size_t>(got), st.st_size);
    if (length.missing > 0) fputs(audio_length_warning(src.path, length, src.rate).c_str(), stdout);
}

// opens the recording through libsndfile, from its first byte, with
// libsndfile's own format detection; returns false with reason filled when
// libsndfile cannot read it.
static bool sndfile_open(SampleSource& src, SF_INFO& info, std::string& reason) {
    static SF_VIRTUAL_IO vio = {vio_length, vio_seek, vio_read, vio_write, vio_tell};
    if (fseeko(src.file, 0, SEEK_SET) != 0) {
        reason = strerror(errno);
        return false;
    }
    memset(&info, 0, sizeof info);
    {
        common::StderrMute mute(true);  // the decoders' own complaints (mpg123's) stay off the terminal
        src.sndfile = sf_open_virtual(&vio, SFM_READ, &info, &src);
    }
    if (!src.sndfile) {
        reason = src.read_failed ? strerror(EIO) : sf_strerror(nullptr);
        return false;
    }
    return true;
}

// sets the source up for the opened audio file: rate, channels, the block
// buffer; describes it with -m and warns once of lossy coding.
static void start_audio(SampleSource& src, const SF_INFO& info, const DecoderOptions& opt) {
    int subformat = info.format & SF_FORMAT_SUBMASK;
    if (src.container == common::not_audio) src.container = container_of_major(info.format & SF_FORMAT_TYPEMASK);
    src.lossy = is_lossy_format(info.format);
    src.subformat = subformat;
    src.rate = info.samplerate;
    src.channels = info.channels;
    src.factor = reduction_factor(info.samplerate);
    src.kind = sample_kind_of(subformat);
    // lossy coding smears its noise ahead of every onset: it keeps no quiet detail below 8 bits
    src.sample_bits = src.lossy ? 8 : sample_bits_of(subformat);
    // whole groups of factor frames per read, at least one group
    size_t per_channel = audio_block_values / (size_t)src.channels;
    size_t groups = per_channel / (size_t)src.factor;
    src.block_frames = (groups ? groups : 1) * (size_t)src.factor;
    size_t values = src.block_frames * (size_t)src.channels;
    if (src.kind == kind_short) src.shorts.resize(values);
    if (src.kind == kind_int) src.ints.resize(values);
    if (src.kind == kind_float) src.floats.resize(values);
    if (opt.more_info) {
        std::string line = describe_audio(src.container, src.rate, src.channels,
                                          sample_format_name(subformat), src.factor);
        fputs(line.c_str(), stdout);
    }
    if (src.quiet) return;  // read a second time: its warnings were given the first time
    if (src.lossy)
        printf("*** warning *** %s is lossy coding (%s), which damages tape signals: "
               "record lossless (WAV or FLAC)\n",
               src.path.c_str(), sample_format_name(subformat));
    warn_if_cut_short(src);
}

// opens the audio file whose container signature was found; returns false
// after writing the reason to standard error.
static bool open_audio(SampleSource& src, const DecoderOptions& opt) {
    SF_INFO info;
    std::string reason;
    if (!sndfile_open(src, info, reason)) {
        fprintf(stderr, " *** error ***   Can't decode audio file %s: %s \n", src.path.c_str(),
                reason.c_str());
        return false;
    }
    start_audio(src, info, opt);
    return true;
}

// offers a file with an audio extension but no container signature to
// libsndfile; what it refuses is read as raw samples, from its first byte,
// after one line saying so. Returns false after its message when the file
// cannot be read from its start again.
static bool open_by_extension(SampleSource& src, const DecoderOptions& opt) {
    SF_INFO info;
    std::string reason;
    if (sndfile_open(src, info, reason)) {
        start_audio(src, info, opt);
        return true;
    }
    if (src.read_failed) {
        common::report_file(common::msg_cant_read, src.path);
        return false;
    }
    if (fseeko(src.file, static_cast<off_t>(src.head_len), SEEK_SET) != 0) {
        common::report_file(common::msg_cant_read, src.path);
        return false;
    }
    if (!src.quiet)
        printf("*** warning *** %s is not an audio file (%s): read as raw samples\n",
               src.path.c_str(), refusal_reason(reason).c_str());
    return true;
}

// returns the number of frames of the audio file read into the block buffer, up to want.
static sf_count_t read_frames(SampleSource& src, size_t want) {
    common::StderrMute mute(true);  // a damaged stream draws mpg123's own complaints
    if (src.kind == kind_short) return sf_readf_short(src.sndfile, src.shorts.data(), (sf_count_t)want);
    if (src.kind == kind_int) return sf_readf_int(src.sndfile, src.ints.data(), (sf_count_t)want);
    return sf_readf_float(src.sndfile, src.floats.data(), (sf_count_t)want);
}

// returns the samples made from the audio file's next frames, up to n.
static size_t read_audio(SampleSource& src, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n && !src.at_end) {
        size_t want = (n - got) * (size_t)src.factor;
        if (want > src.block_frames) want = src.block_frames;
        sf_count_t frames = read_frames(src, want);
        if (frames < 0) frames = 0;
        size_t f = (size_t)frames;
        if (src.kind == kind_short) got += mix_short(src.shorts.data(), f, src.channels, src.factor, buf + got);
        if (src.kind == kind_int) got += mix_int(src.ints.data(), f, src.channels, src.factor, buf + got);
        if (src.kind == kind_float) got += mix_float(src.floats.data(), f, src.channels, src.factor, buf + got);
        if (f < want) {
            src.at_end = true;
            // a stream error of its own (a damaged or cut compressed stream) is told with
            // libsndfile's reason; the failed read is then reported like any other
            if (!src.read_failed && sf_error(src.sndfile) != SF_ERR_NO_ERROR)
                fprintf(stderr, " *** error ***   Can't decode audio file %s: %s \n",
                        src.path.c_str(), sf_strerror(src.sndfile));
            if (sf_error(src.sndfile) != SF_ERR_NO_ERROR) src.read_failed = true;
        }
    }
    return got;
}

// returns the next frames of the audio file, reduced, as floats in src.frames; returns how many.
static size_t read_audio_frames(SampleSource& src) {
    if (src.at_end) return 0;
    const size_t want = src.block_frames;
    sf_count_t frames = 0;
    if (src.kind == kind_short) frames = sf_readf_short(src.sndfile, src.shorts.data(), (sf_count_t)want);
    if (src.kind == kind_int) frames = sf_readf_int(src.sndfile, src.ints.data(), (sf_count_t)want);
    if (src.kind == kind_float) frames = sf_readf_float(src.sndfile, src.floats.data(), (sf_count_t)want);
    if (frames < 0) frames = 0;
    const size_t f = (size_t)frames;
    size_t got = 0;
    float* out = src.frames.data();
    if (src.kind == kind_short) got = frames_short(src.shorts.data(), f, src.channels, src.factor, out);
    if (src.kind == kind_int) got = frames_int(src.ints.data(), f, src.channels, src.factor, out);
    if (src.kind == kind_float) got = frames_float(src.floats.data(), f, src.channels, src.factor, out);
    if (f < want) {
        src.at_end = true;
        if (!src.read_failed && sf_error(src.sndfile) != SF_ERR_NO_ERROR)
            fprintf(stderr, " *** error ***   Can't decode audio file %s: %s \n",
                    src.path.c_str(), sf_strerror(src.sndfile));
        if (sf_error(src.sndfile) != SF_ERR_NO_ERROR) src.read_failed = true;
    }
    return got;
}

// Seconds of the start of an audio file looked at to choose its channels.
constexpr double channel_look_ahead_s = 6.0;

// sets up the channels of an audio file for conditioning at full precision:
// by hand, or from its first seconds, held back for it.
static void start_channels(SampleSource& src, const DecoderOptions& opt, int rate) {
    src.full_precision = true;
    src.frames.assign(src.block_frames * (size_t)src.channels, 0.0f);
    const ChannelChoice choice = static_cast<ChannelChoice>(opt.channel);
    if (src.channels == 1 || choice != channel_auto) {
        src.mix = channel_mix_by_hand(src.channels == 1 ? channel_auto : choice, src.channels);
        return;
    }
    const size_t limit = (size_t)(channel_look_ahead_s * rate) * (size_t)src.channels;
    while (src.ahead.size() < limit && !src.at_end && !src.read_failed) {
        size_t got = read_audio_frames(src);
        src.ahead.insert(src.ahead.end(), src.frames.begin(), src.frames.begin() + (long)(got * (size_t)src.channels));
    }
    src.ahead_pos = 0;
    src.mix = channel_mix_choose(src.ahead.data(), src.ahead.size() / (size_t)src.channels, src.channels, rate);
}

// returns the combined samples of the frames that follow, up to n, into out.
static size_t read_combined(SampleSource& src, float* out, size_t n) {
    const size_t ch = (size_t)src.channels;
    const size_t held = src.ahead.size() / ch;
    if (src.ahead_pos < held) {
        const size_t take = std::min(n, held - src.ahead_pos);
        channel_mix_apply(src.mix, src.ahead.data() + src.ahead_pos * ch, take, out);
        src.ahead_pos += take;
        if (src.ahead_pos == held) {
            std::vector<float>().swap(src.ahead);
            src.ahead_pos = 0;
        }
        return take;
    }
    // whole blocks are read; what does not fit in out waits in ahead
    size_t got = read_audio_frames(src);
    const size_t take = std::min(n, got);
    channel_mix_apply(src.mix, src.frames.data(), take, out);
    if (take < got) {
        src.ahead.assign(src.frames.begin() + (long)(take * ch), src.frames.begin() + (long)(got * ch));
        src.ahead_pos = 0;
    }
    return take;
}

#endif  // ZX_HAVE_SNDFILE

// ---- the source ----

// returns the raw samples that follow, up to n: first the bytes read to
// recognise the container, then the file.
static size_t read_raw(SampleSource& src, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n && src.head_pos < src.head_len) buf[got++] = src.head[src.head_pos++];
    if (src.held_pos < src.held.size()) {
        const size_t take = std::min(n - got, src.held.size() - src.held_pos);
        memcpy(buf + got, src.held.data() + src.held_pos, take);
        src.held_pos += take;
        got += take;
    }
    while (got < n && !src.read_failed) {
        size_t r = fread(buf + got, 1, n - got, src.file);
        if (r == 0) {
            if (ferror(src.file)) src.read_failed = true;
            break;
        }
        got += r;
    }
    return got;
}

// The lowest noise level the conditioner assumes is half a step of samples of
// this many bits (about -72 dBFS), whatever the file's precision: below it,
// the clicks of a clipped hum in a silence would pass for bursts.
constexpr int noise_floor_bits = 12;

// Samples conditioned per step (bounds the block of float samples).
constexpr size_t conditioning_block = 4096;

// sets up conditioning for the opened recording.
static void start_conditioning(SampleSource& src, const DecoderOptions& opt) {
    src.conditioning = true;
    src.report_levels = opt.more_info != 0;
    src.pauses_expected = opt.side;
    src.input_done = false;
    int rate = raw_assumed_rate;
#if ZX_HAVE_SNDFILE
    if (src.container != common::not_audio) {
        rate = src.rate / src.factor;
        start_channels(src, opt, rate);
    }
#endif
    if (src.container == common::not_audio) {
        // a raw file states no rate: it is measured from the first samples, held back for it
        std::vector<unsigned char> first(rate_look_ahead);
        first.resize(read_raw(src, first.data(), first.size()));
        src.held.swap(first);
        src.held_pos = 0;
        const int measured = estimate_raw_rate(src.held.data(), src.held.size());
        src.rate_measured = measured > 0;
        if (measured > 0) rate = measured;
        const RawLayout layout = guess_raw_layout(src.held.data(), src.held.size());
        if (layout != raw_8bit_mono && !src.quiet) fputs(raw_layout_hint(src.path, layout).c_str(), stdout);
    }
    conditioner_init(src.cond, rate);
    if (src.full_precision) conditioner_set_precision(src.cond, std::min(src.sample_bits, noise_floor_bits));
    src.cond_in.assign(conditioning_block, 0.0f);
}

bool sample_source_open(SampleSource& src, const std::string& path, const DecoderOptions& opt) {
    src.path = path;
    src.read_failed = false;
    src.file = common::open_input(path);
    if (!src.file) return false;
    src.head_len = src.head_pos = 0;
    while (src.head_len < common::signature_bytes) {
        size_t r = fread(src.head + src.head_len, 1, common::signature_bytes - src.head_len, src.file);
        if (r == 0) break;
        src.head_len += r;
    }
    if (ferror(src.file)) {
        // reported by the first read, as for any read error of a raw file
        src.read_failed = true;
        return true;
    }
#if ZX_HAVE_SNDFILE
    src.container = common::sniff_container(src.head, src.head_len);
    bool opened = true;
    if (src.container != common::not_audio)
        opened = open_audio(src, opt);
    else if (common::has_audio_extension(path))
        opened = open_by_extension(src, opt);
    if (!opened) {
        sample_source_close(src);
        return false;
    }
#else
    (void)opt;
    src.container = common::not_audio;
#endif
    return true;
}

void sample_source_condition(SampleSource& src, const DecoderOptions& opt) {
    if (opt.channel != channel_auto && (src.container == common::not_audio || src.channels == 1))
        fprintf(stderr, "--channel=%s is ignored: %s has one channel\n",
                channel_choice_name(static_cast<ChannelChoice>(opt.channel)), src.path.c_str());
    if (opt.condition || src.container != common::not_audio) start_conditioning(src, opt);
}

// returns the samples that follow, up to n, as the recording holds them.
static size_t read_samples(SampleSource& src, unsigned char* buf, size_t n) {
    size_t got;
#if ZX_HAVE_SNDFILE
    if (src.container != common::not_audio)
        got = read_audio(src, buf, n);
    else
#endif
        got = read_raw(src, buf, n);
    return got;
}

// prints the dropouts the conditioner has found since the last call.
static void report_dropouts(SampleSource& src) {
    for (const Dropout& d : src.cond.tracker.dropouts) {
        // on a whole side (-s) a silence this long is a pause between programs, judged by the splitter
        if (src.pauses_expected && static_cast<double>(d.length) >= side_pause_s * src.cond.rate) continue;
        if (!src.quiet) fputs(format_dropout(d, src.cond.rate).c_str(), stdout);
        if (src.tap)
            collector_add_dropout(*src.tap, static_cast<int64_t>(d.start), static_cast<int64_t>(d.length), d.bits);
    }
    src.cond.tracker.dropouts.clear();
}

// returns the conditioned samples that follow, up to n: the recording's
// samples go through the conditioner in blocks, in place in buf.
static size_t read_conditioned(SampleSource& src, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n && !src.read_failed) {
        if (!src.input_done) {
            size_t want = n - got < conditioning_block ? n - got : conditioning_block;
            size_t r;
#if ZX_HAVE_SNDFILE
            if (src.full_precision) {
                r = 0;
                while (r < want && !src.read_failed) {
                    size_t k = read_combined(src, src.cond_in.data() + r, want - r);
                    if (k == 0) break;
                    r += k;
                }
                if (src.tap) {
                    // the report shows the combined signal as 8-bit samples
                    for (size_t i = 0; i < r; ++i) buf[got + i] = scale_float(src.cond_in[i]);
                    collector_add_samples(*src.tap, buf + got, r);
                }
            } else
#endif
            {
                r = read_samples(src, buf + got, want);
                if (src.tap) collector_add_samples(*src.tap, buf + got, r);
                for (size_t i = 0; i < r; ++i) src.cond_in[i] = raw_sample_value(buf[got + i]);
            }
            got += conditioner_run(src.cond, src.cond_in.data(), r, buf + got);
            if (r < want) src.input_done = true;
        } else {
            got += conditioner_finish(src.cond, buf + got, n - got);
            if (conditioner_pending(src.cond) == 0) {
                src.levels_due = src.report_levels;
                break;
            }
        }
        report_dropouts(src);
    }
    return got;
}

size_t sample_source_read(SampleSource& src, unsigned char* buf, size_t n) {
    if (src.conditioning) return read_conditioned(src, buf, n);
    const size_t got = read_samples(src, buf, n);
    if (src.tap) collector_add_samples(*src.tap, buf, got);
    return got;
}

void sample_source_close(SampleSource& src) {
    if (src.levels_due && src.full_precision && src.channels > 1)
        fputs(describe_channel_mix(src.mix).c_str(), stdout);
    if (src.levels_due)
        fputs(format_levels(conditioner_levels(src.cond), src.cond.rate).c_str(), stdout);
    src.levels_due = false;
#if ZX_HAVE_SNDFILE
    if (src.sndfile) {
        common::StderrMute mute(true);
        sf_close(src.sndfile);
    }
    src.sndfile = nullptr;
#endif
    if (src.file) fclose(src.file);
    src.file = nullptr;
}

}  // namespace tapereader
