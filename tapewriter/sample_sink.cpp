#include "tapewriter/sample_sink.h"

#include <cstring>
#include <new>

#include "common/checked_file.h"

namespace tapewriter {

// Samples collected before they are handed on in one write (raw) or one
// coder call (audio): large writes keep the output at the disk's pace.
constexpr size_t sink_block_samples = 1 << 20;

// hands the pending samples on: one write to a raw file, else to the audio sink.
static void flush_pending(SampleSink& sink) {
    size_t n = sink.pending_used;
    if (n == 0) return;
    sink.pending_used = 0;
    if (sink.audio) {
        if (!audio_sink_write(*sink.audio, sink.pending.data(), n)) sink.failed = true;
        return;
    }
    if (fwrite(sink.pending.data(), 1, n, sink.out.get()) != n) sink.failed = true;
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
    if (!sink.out.open(path, forbidden, refusal, "wb")) return false;
    sink.audio.reset(audio_sink_open(sink.out.get(), path, layout));
    if (!sink.audio || !reserve_pending(sink)) return refuse_open(sink, path);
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
    if (sink.audio) {
        if (!audio_sink_finish(*sink.audio)) ok = false;
        sink.audio.reset();
    }
    if (!ok) {
        sink.out.abandon();
        return false;
    }
    return sink.out.commit();
}

void sample_sink_discard(SampleSink& sink) {
    sink.audio.reset();
    sink.pending_used = 0;
    sink.out.abandon();
}

}  // namespace tapewriter
