#include "tapewriter/sample_sink.h"

#include <cstring>
#include <new>
#include <strings.h>

#if ZX_HAVE_SNDFILE
#include <sndfile.h>
#endif
#if ZX_HAVE_SOXR
#include <soxr.h>
#endif

#include "common/checked_file.h"
#include "common/file_check.h"
#include "common/sndfile_io.h"

namespace tapewriter {

// Samples collected before they are handed on in one write (raw) or one
// libsndfile call (audio): large writes keep the output at the disk's pace.
constexpr size_t sink_block_samples = 1 << 20;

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

// returns libsndfile's format for an output at path with layout, 0 for none.
static int sf_format_for(const std::string& path, const SinkLayout& layout) {
    const AudioTarget* t = target_for(path);
    if (!t || t->format == sink_unwritable) return 0;
    return t->major | (layout.bits == 16 ? t->sub16 : t->sub8);
}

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

#if ZX_HAVE_SOXR
// hands out frames the resampler has made to libsndfile.
static void write_floats(SampleSink& sink, size_t frames) {
    if (frames > 0 &&
        sf_write_float(sink.sndfile, sink.out_floats.data(), (sf_count_t)frames) != (sf_count_t)frames)
        sink.failed = true;
}

// resamples n samples (null: the resampler's last frames) and writes what comes out.
static void resample(SampleSink& sink, const unsigned char* samples, size_t n) {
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

// hands n pending samples to libsndfile: 8-bit WAV data are the bytes
// themselves; other formats take them as 16-bit values (8-bit data widened),
// through the resampler when the rate is not 22050.
static void flush_audio(SampleSink& sink, size_t n) {
    if (sink.whole_bytes) {
        if (sf_write_raw(sink.sndfile, sink.pending.data(), (sf_count_t)n) != (sf_count_t)n)
            sink.failed = true;
        return;
    }
    for (size_t done = 0; done < n;) {
        size_t part = n - done < convert_part ? n - done : convert_part;
#if ZX_HAVE_SOXR
        if (sink.resampler) {
            resample(sink, sink.pending.data() + done, part);
            done += part;
            continue;
        }
#endif
        for (size_t i = 0; i < part; ++i) sink.wide[i] = (short)((sink.pending[done + i] - 128) * 256);
        if (sf_write_short(sink.sndfile, sink.wide.data(), (sf_count_t)part) != (sf_count_t)part)
            sink.failed = true;
        done += part;
    }
}

#endif  // ZX_HAVE_SNDFILE

// hands the pending samples on: one write to a raw file, else to libsndfile.
static void flush_pending(SampleSink& sink) {
    size_t n = sink.pending_used;
    if (n == 0) return;
    sink.pending_used = 0;
    if (sink.format == sink_raw) {
        if (fwrite(sink.pending.data(), 1, n, sink.out.get()) != n) sink.failed = true;
        return;
    }
#if ZX_HAVE_SNDFILE
    flush_audio(sink, n);
#endif
}

// makes room for the block of pending samples; false when it cannot be had.
static bool reserve_pending(SampleSink& sink) {
    sink.pending_used = 0;
    try {
        sink.pending.assign(sink_block_samples, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// abandons the output half opened at path, after the open failure's message.
static bool refuse_open(SampleSink& sink, const std::string& path) {
    sample_sink_discard(sink);
    common::report_file(common::msg_cant_open_output, path);
    return false;
}

// sets up the resampler from 22050 Hz to the layout's rate; false when it cannot be had.
static bool start_resampler(SampleSink& sink) {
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

bool sample_sink_open(SampleSink& sink, const std::string& path,
                      const std::vector<std::string>& forbidden, const char* refusal,
                      const SinkLayout& layout) {
    sink.format = sink_format_for(path);
    sink.layout = layout;
    sink.failed = false;
    if (sink.format == sink_raw) {
        // Text mode as the tape format has always been written; no sample value is a line feed.
        if (path == stdout_name) {
            sink.out.adopt(stdout, path);
        } else if (!sink.out.open(path, forbidden, refusal, "wt")) {
            return false;
        }
        if (!reserve_pending(sink)) return refuse_open(sink, path);
        return true;
    }
#if ZX_HAVE_SNDFILE
    if (!sink.out.open(path, forbidden, refusal, "wb")) return false;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = layout.rate;
    info.channels = 1;
    info.format = sink.sf_format = sf_format_for(path, layout);
    sink.whole_bytes = sink.format == sink_wav && layout.bits == 8 && layout.rate == output_rate;
    sink.wide.assign(convert_part, 0);
    // libsndfile writes through the output's own stream, so that every failed
    // write, flush or close is seen when the sink closes
    sink.stream = common::SndfileStream();
    sink.stream.file = sink.out.get();
    sink.sndfile = info.format ? sf_open_virtual(common::sndfile_stream_io(), SFM_WRITE, &info, &sink.stream) : nullptr;
    if (!sink.sndfile || !start_resampler(sink)) return refuse_open(sink, path);
    // resampled values beyond full scale are clipped, never wrapped
    sf_command(sink.sndfile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (sink_is_lossy(path)) {
        double best = 0.0;  // the best quality the coder offers
        sf_command(sink.sndfile, SFC_SET_COMPRESSION_LEVEL, &best, sizeof best);
    }
    if (!reserve_pending(sink)) return refuse_open(sink, path);
#endif
    return true;
}

void sample_sink_write(SampleSink& sink, const unsigned char* samples, size_t n) {
    while (n > 0) {
        size_t room = sink.pending.size() - sink.pending_used;
        if (room == 0) {
            flush_pending(sink);
            continue;
        }
        size_t take = n < room ? n : room;
        memcpy(sink.pending.data() + sink.pending_used, samples, take);
        sink.pending_used += take;
        samples += take;
        n -= take;
    }
}

void sample_sink_put(SampleSink& sink, unsigned char sample) {
    if (sink.pending_used == sink.pending.size()) flush_pending(sink);
    sink.pending[sink.pending_used++] = sample;
}

// releases the resampler.
static void stop_resampler(SampleSink& sink) {
#if ZX_HAVE_SOXR
    if (sink.resampler) soxr_delete(sink.resampler);
    sink.resampler = nullptr;
#else
    (void)sink;
#endif
}

bool sample_sink_close(SampleSink& sink) {
    flush_pending(sink);
#if ZX_HAVE_SOXR
    if (sink.resampler && sink.sndfile) resample(sink, nullptr, 0);
#endif
    stop_resampler(sink);
    bool ok = !sink.failed && !sink.stream.write_failed;
#if ZX_HAVE_SNDFILE
    if (sink.sndfile) {
        if (sf_close(sink.sndfile) != 0) ok = false;
        sink.sndfile = nullptr;
        if (sink.stream.write_failed) ok = false;
    }
#endif
    if (!ok) {
        sink.out.abandon();
        return false;
    }
    return sink.out.commit();
}

void sample_sink_discard(SampleSink& sink) {
    stop_resampler(sink);
#if ZX_HAVE_SNDFILE
    if (sink.sndfile) sf_close(sink.sndfile);
    sink.sndfile = nullptr;
#endif
    sink.pending_used = 0;
    sink.out.abandon();
}

}  // namespace tapewriter
