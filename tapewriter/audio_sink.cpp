#include "tapewriter/audio_sink.h"

#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#if ZX_HAVE_SNDFILE
#include <sndfile.h>

#include "common/sndfile_io.h"
#endif
#if ZX_HAVE_SOXR
#include <soxr.h>
#endif

namespace tapewriter {

// returns true when path ends in suffix, letters compared in either case.
static bool ends_with_nocase(const std::string& path, const char* suffix) {
    size_t n = strlen(suffix);
    return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, suffix) == 0;
}

namespace {

// One audio format an output name asks for.
struct AudioTarget {
    const char* extension;  // with its dot, compared in any case
    SinkFormat format;
    int major;              // libsndfile's major format
    int sub8, sub16;        // its subformat for 8-bit and 16-bit samples
    bool lossy;
};

#if ZX_HAVE_SNDFILE
const AudioTarget audio_targets[] = {
    {".wav", sink_wav, SF_FORMAT_WAV, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, false},
    {".flac", sink_flac, SF_FORMAT_FLAC, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, false},
    {".aif", sink_audio, SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, false},
    {".aiff", sink_audio, SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, false},
    {".au", sink_audio, SF_FORMAT_AU, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, false},
    {".snd", sink_audio, SF_FORMAT_AU, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, false},
    {".caf", sink_audio, SF_FORMAT_CAF, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, false},
    {".w64", sink_audio, SF_FORMAT_W64, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, false},
    // VOC's 8-bit blocks state the rate to a whole step of 1/(256 - n) MHz (22050 becomes
    // 22222), so VOC files hold 16-bit samples, whose blocks state it exactly
    {".voc", sink_audio, SF_FORMAT_VOC, SF_FORMAT_PCM_16, SF_FORMAT_PCM_16, false},
    {".ogg", sink_audio, SF_FORMAT_OGG, SF_FORMAT_VORBIS, SF_FORMAT_VORBIS, true},
    {".oga", sink_audio, SF_FORMAT_OGG, SF_FORMAT_VORBIS, SF_FORMAT_VORBIS, true},
    {".opus", sink_audio, SF_FORMAT_OGG, SF_FORMAT_OPUS, SF_FORMAT_OPUS, true},
    {".mp3", sink_audio, SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_MPEG_LAYER_III, true},
    {".m4a", sink_unwritable, 0, 0, 0, true},
    {".aac", sink_unwritable, 0, 0, 0, true},
    {".wma", sink_unwritable, 0, 0, 0, true},
    {".mp2", sink_unwritable, 0, 0, 0, true},
};
#endif

// returns the audio format the name of path asks for, or null for a raw output.
const AudioTarget* target_for(const std::string& path) {
#if ZX_HAVE_SNDFILE
    for (const AudioTarget& t : audio_targets)
        if (ends_with_nocase(path, t.extension)) return &t;
#else
    (void)ends_with_nocase;
    (void)path;
#endif
    return nullptr;
}

// Frames per second the Opus coder works at.
constexpr int opus_rate = 48000;

}  // namespace

SinkFormat sink_format_for(const std::string& path) {
    const AudioTarget* t = target_for(path);
    return t ? t->format : sink_raw;
}

SinkLayout default_layout_for(const std::string& path) {
    SinkLayout layout;
#if ZX_HAVE_SNDFILE
    const AudioTarget* t = target_for(path);
    if (t && t->sub8 == SF_FORMAT_OPUS) layout.rate = opus_rate;
#else
    (void)path;
    (void)opus_rate;
#endif
    return layout;
}

bool sink_is_lossy(const std::string& path) {
    const AudioTarget* t = target_for(path);
    return t && t->lossy;
}

#if ZX_HAVE_SNDFILE
// returns libsndfile's format for an output at path with layout, 0 for none.
static int sf_format_for(const std::string& path, const SinkLayout& layout) {
    const AudioTarget* t = target_for(path);
    if (!t || t->format == sink_unwritable) return 0;
    return t->major | (layout.bits == 16 ? t->sub16 : t->sub8);
}
#endif

bool sink_can_write(const std::string& path, const SinkLayout& layout) {
    const AudioTarget* t = target_for(path);
    if (!t) return true;
    if (t->format == sink_unwritable) return false;
#if ZX_HAVE_SNDFILE
#if !ZX_HAVE_SOXR
    if (layout.rate != output_rate) return false;
#endif
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = layout.rate;
    info.channels = 1;
    info.format = sf_format_for(path, layout);
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        // the coder works at these rates only
        const int opus_rates[] = {8000, 12000, 16000, 24000, opus_rate};
        bool usual = false;
        for (int r : opus_rates) usual = usual || r == layout.rate;
        if (!usual) return false;
    }
    return sf_format_check(&info) != 0;
#else
    (void)layout;
    return false;
#endif
}

#if ZX_HAVE_SNDFILE

// Samples widened or resampled per step.
constexpr size_t convert_part = 4096;

struct AudioSink {
    common::SndfileStream stream;         // what libsndfile writes through: the output's own stream
    SNDFILE* sndfile = nullptr;
    SinkLayout layout;
    bool whole_bytes = false;             // the samples go out as they are (8-bit WAV)
    bool failed = false;                  // a write was refused
    std::vector<short> wide;              // one part of the samples widened to 16 bits
    std::vector<float> in_floats, out_floats;  // the samples on their way through the resampler
#if ZX_HAVE_SOXR
    soxr_t resampler = nullptr;           // 22050 Hz to the layout's rate, when they differ
#endif
};

namespace {

#if ZX_HAVE_SOXR
// hands out frames the resampler has made to libsndfile.
void write_floats(AudioSink& sink, size_t frames) {
    if (frames > 0 &&
        sf_write_float(sink.sndfile, sink.out_floats.data(), (sf_count_t)frames) != (sf_count_t)frames)
        sink.failed = true;
}

// resamples n samples (null: the resampler's last frames) and writes what comes out.
void resample(AudioSink& sink, const unsigned char* samples, size_t n) {
    for (size_t i = 0; i < n; ++i) sink.in_floats[i] = (samples[i] - 128) / 128.0f;
    size_t taken = 0;
    do {
        size_t used = 0, made = 0;
        const float* in = samples ? sink.in_floats.data() + taken : nullptr;
        if (soxr_process(sink.resampler, in, n - taken, &used, sink.out_floats.data(),
                         sink.out_floats.size(), &made) != nullptr) {
            sink.failed = true;
            return;
        }
        taken += used;
        write_floats(sink, made);
        if (!samples && made == 0) return;
    } while (taken < n || !samples);
}
#endif

// sets up the resampler from 22050 Hz to the layout's rate; false when it cannot be had.
bool start_resampler(AudioSink& sink) {
#if ZX_HAVE_SOXR
    if (sink.layout.rate == output_rate) return true;
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    sink.resampler = soxr_create(output_rate, sink.layout.rate, 1, &error, &io, &quality, nullptr);
    if (!sink.resampler || error) return false;
    sink.in_floats.assign(convert_part, 0.0f);
    // room for one part at the highest rate, and the filter's tail
    sink.out_floats.assign(convert_part * (max_output_rate / output_rate + 1) + 1024, 0.0f);
    return true;
#else
    return sink.layout.rate == output_rate;
#endif
}

// releases the resampler.
void stop_resampler(AudioSink& sink) {
#if ZX_HAVE_SOXR
    if (sink.resampler) soxr_delete(sink.resampler);
    sink.resampler = nullptr;
#else
    (void)sink;
#endif
}

}  // namespace

void AudioSinkFree::operator()(AudioSink* audio) const {
    if (!audio) return;
    stop_resampler(*audio);
    if (audio->sndfile) sf_close(audio->sndfile);
    delete audio;
}

AudioSink* audio_sink_open(FILE* file, const std::string& path, const SinkLayout& layout) {
    std::unique_ptr<AudioSink, AudioSinkFree> sink(new AudioSink);
    sink->layout = layout;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = layout.rate;
    info.channels = 1;
    info.format = sf_format_for(path, layout);
    sink->whole_bytes = sink_format_for(path) == sink_wav && layout.bits == 8 && layout.rate == output_rate;
    sink->wide.assign(convert_part, 0);
    // libsndfile writes through the output's own stream, so that every failed
    // write, flush or close is seen when the output is finished
    sink->stream.file = file;
    sink->sndfile = info.format ? sf_open_virtual(common::sndfile_stream_io(), SFM_WRITE, &info, &sink->stream)
                                : nullptr;
    if (!sink->sndfile || !start_resampler(*sink)) return nullptr;
    // resampled values beyond full scale are clipped, never wrapped
    sf_command(sink->sndfile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (sink_is_lossy(path)) {
        double best = 0.0;  // the best quality the coder offers
        sf_command(sink->sndfile, SFC_SET_COMPRESSION_LEVEL, &best, sizeof best);
    }
    return sink.release();
}

// 8-bit WAV data are the bytes themselves; other formats take them as 16-bit
// values (8-bit data widened), through the resampler when the rate is not 22050.
bool audio_sink_write(AudioSink& sink, const unsigned char* samples, size_t n) {
    if (sink.whole_bytes) {
        if (sf_write_raw(sink.sndfile, samples, (sf_count_t)n) != (sf_count_t)n) sink.failed = true;
        return !sink.failed;
    }
    for (size_t done = 0; done < n;) {
        size_t part = n - done < convert_part ? n - done : convert_part;
#if ZX_HAVE_SOXR
        if (sink.resampler) {
            resample(sink, samples + done, part);
            done += part;
            continue;
        }
#endif
        for (size_t i = 0; i < part; ++i) sink.wide[i] = (short)((samples[done + i] - 128) * 256);
        if (sf_write_short(sink.sndfile, sink.wide.data(), (sf_count_t)part) != (sf_count_t)part)
            sink.failed = true;
        done += part;
    }
    return !sink.failed;
}

bool audio_sink_finish(AudioSink& sink) {
#if ZX_HAVE_SOXR
    if (sink.resampler) resample(sink, nullptr, 0);
#endif
    stop_resampler(sink);
    bool ok = !sink.failed && !sink.stream.write_failed;
    if (sf_close(sink.sndfile) != 0) ok = false;
    sink.sndfile = nullptr;
    if (sink.stream.write_failed) ok = false;
    return ok;
}

#else  // a build without libsndfile writes raw samples only

struct AudioSink {};

void AudioSinkFree::operator()(AudioSink* audio) const { delete audio; }

AudioSink* audio_sink_open(FILE*, const std::string&, const SinkLayout&) { return nullptr; }

bool audio_sink_write(AudioSink&, const unsigned char*, size_t) { return false; }

bool audio_sink_finish(AudioSink&) { return false; }

#endif  // ZX_HAVE_SNDFILE

}  // namespace tapewriter
