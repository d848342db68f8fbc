#include "tapewriter/sample_sink.h"

#include <cstring>
#include <new>
#include <strings.h>
#include <sys/stat.h>

#include "common/file_check.h"

namespace tapewriter {

// Samples collected before they are handed on in one write (raw) or one
// libsndfile call (audio): large writes keep the output at the disk's pace.
constexpr size_t sink_block_samples = 1 << 20;

// returns true when path ends in suffix, letters compared in either case.
static bool ends_with_nocase(const std::string& path, const char* suffix) {
    size_t n = strlen(suffix);
    return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, suffix) == 0;
}

SinkFormat sink_format_for(const std::string& path) {
#if ZX_HAVE_SNDFILE
    if (ends_with_nocase(path, ".wav")) return sink_wav;
    if (ends_with_nocase(path, ".flac")) return sink_flac;
#else
    (void)ends_with_nocase;
    (void)path;
#endif
    return sink_raw;
}

#if ZX_HAVE_SNDFILE

// libsndfile writes through the sink's own stream, so that every failed
// write, flush or close is seen when the sink closes.
static sf_count_t vio_length(void* user) {
    return common::stream_length(static_cast<SampleSink*>(user)->file);
}

static sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    return common::stream_seek(static_cast<SampleSink*>(user)->file, offset, whence);
}

static sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    return (sf_count_t)fread(ptr, 1, (size_t)count, static_cast<SampleSink*>(user)->file);
}

static sf_count_t vio_write(const void* ptr, sf_count_t count, void* user) {
    SampleSink* sink = static_cast<SampleSink*>(user);
    size_t put = fwrite(ptr, 1, (size_t)count, sink->file);
    if (put < (size_t)count) sink->failed = true;
    return (sf_count_t)put;
}

static sf_count_t vio_tell(void* user) {
    return ftello(static_cast<SampleSink*>(user)->file);
}

// hands n pending samples to libsndfile: WAV data are the bytes themselves,
// FLAC takes them as signed 8-bit values widened to 16 bits.
static void flush_audio(SampleSink& sink, size_t n) {
    if (sink.format == sink_wav) {
        if (sf_write_raw(sink.sndfile, sink.pending.data(), (sf_count_t)n) != (sf_count_t)n)
            sink.failed = true;
    } else {
        short wide[4096];
        for (size_t done = 0; done < n;) {
            size_t part = n - done < 4096 ? n - done : 4096;
            for (size_t i = 0; i < part; ++i) wide[i] = (short)((sink.pending[done + i] - 128) * 256);
            if (sf_write_short(sink.sndfile, wide, (sf_count_t)part) != (sf_count_t)part)
                sink.failed = true;
            done += part;
        }
    }
}

#endif  // ZX_HAVE_SNDFILE

// hands the pending samples on: one write to a raw file, else to libsndfile.
static void flush_pending(SampleSink& sink) {
    size_t n = sink.pending_used;
    if (n == 0) return;
    sink.pending_used = 0;
    if (sink.format == sink_raw) {
        if (fwrite(sink.pending.data(), 1, n, sink.file) != n) sink.failed = true;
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

// notes whether the freshly opened output is a regular file, and which one.
static void note_identity(SampleSink& sink) {
    struct stat st;
    sink.regular = fstat(fileno(sink.file), &st) == 0 && S_ISREG(st.st_mode);
    sink.device = static_cast<uint64_t>(st.st_dev);
    sink.inode = static_cast<uint64_t>(st.st_ino);
}

bool sample_sink_open(SampleSink& sink, const std::string& path) {
    sink.path = path;
    sink.format = sink_format_for(path);
    sink.failed = false;
    if (sink.format == sink_raw) {
        // Text mode as the tape format has always been written; no sample value is a line feed.
        sink.file = fopen(path.c_str(), "wt");
        if (!sink.file) return false;
        note_identity(sink);
        if (!reserve_pending(sink)) {
            sample_sink_discard(sink);
            return false;
        }
        return true;
    }
#if ZX_HAVE_SNDFILE
    sink.file = fopen(path.c_str(), "wb");
    if (!sink.file) return false;
    note_identity(sink);
    static SF_VIRTUAL_IO vio = {vio_length, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = output_rate;
    info.channels = 1;
    info.format = sink.format == sink_wav ? (SF_FORMAT_WAV | SF_FORMAT_PCM_U8)
                                          : (SF_FORMAT_FLAC | SF_FORMAT_PCM_S8);
    sink.sndfile = sf_open_virtual(&vio, SFM_WRITE, &info, &sink);
    if (!sink.sndfile) {
        sample_sink_discard(sink);
        return false;
    }
    if (!reserve_pending(sink)) {
        sample_sink_discard(sink);
        return false;
    }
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

bool sample_sink_close(SampleSink& sink) {
    flush_pending(sink);
    bool ok = !sink.failed;
#if ZX_HAVE_SNDFILE
    if (sink.sndfile) {
        if (sf_close(sink.sndfile) != 0) ok = false;
        sink.sndfile = nullptr;
        if (sink.failed) ok = false;
    }
#endif
    if (!common::close_output(sink.file)) ok = false;
    sink.file = nullptr;
    return ok;
}

void sample_sink_discard(SampleSink& sink) {
#if ZX_HAVE_SNDFILE
    if (sink.sndfile) sf_close(sink.sndfile);
    sink.sndfile = nullptr;
#endif
    sink.pending_used = 0;
    if (sink.file) {
        fclose(sink.file);
        sink.file = nullptr;
    }
    struct stat st;
    if (!sink.regular || lstat(sink.path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == sink.device &&
        static_cast<uint64_t>(st.st_ino) == sink.inode) {
        remove(sink.path.c_str());
    }
}

}  // namespace tapewriter
