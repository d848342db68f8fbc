#include "tapereader/conditioned_source.h"

#include <algorithm>
#include <cstdio>

#include "tapereader/report_collect.h"

namespace tapereader {

namespace {

// The lowest noise level the conditioner assumes is half a step of samples of
// this many bits (about -72 dBFS), whatever the file's precision: below it,
// the clicks of a clipped hum in a silence would pass for bursts.
constexpr int noise_floor_bits = 12;

// A raw file's samples are 8 bits: its lowest noise level is half a step of
// this many, a quarter step of 8 bits (the band-limited noise of rounding to
// 8 bits lies below it), so that a fade to 5 % of a quiet recording, a couple
// of steps high, still stands above it.
constexpr int raw_floor_bits = 9;

// Samples conditioned per step (bounds the block of float samples).
constexpr size_t conditioning_block = 4096;

// prints the dropouts the conditioner has found since the last call.
void report_dropouts(ConditionedSource& c, ReportCollector* tap, bool quiet) {
    for (const Dropout& d : c.cond.tracker.dropouts) {
        // on a whole side (-s) a silence this long is a pause between programs, judged by the splitter
        if (c.pauses_expected && static_cast<double>(d.length) >= side_pause_s * c.cond.rate) continue;
        if (!quiet) fputs(format_dropout(d, c.cond.rate).c_str(), stdout);
        if (tap) collector_add_dropout(*tap, static_cast<int64_t>(d.start), static_cast<int64_t>(d.length), d.bits);
    }
    c.cond.tracker.dropouts.clear();
}

// ---- the conditioner's stages in slots ----
//
// This thread reads the recording ahead into the pipeline's slots, whose
// stages (detecting, searching) may run on threads of their own, and cleans
// up and writes out what the search decided; the calls give out the
// samples, print the lines and show the report the samples in the steps
// that one thread reading straight through takes (reads of
// conditioning_block samples at most), so that everything comes out in the
// same order.

// reads the samples that follow (or, once the input ended, the flush) and
// hands them on in the next slot; returns false when no slot is free or
// nothing is left to put in.
bool feed_slot(ConditionedSource& c, SampleBackend& backend, ReportCollector* tap) {
    Conditioner& k = c.cond;
    if (c.read_ended && (c.read_failed || c.flush_left == 0)) return false;
    if (!pipeline_slot_free(*c.pipeline)) return false;
    float* const x = c.in.data();
    size_t n = 0;
    bool ends_input = false;
    if (!c.read_ended) {
        n = backend.read_full(x, pipeline_slot_samples);
        if (tap) {
            if (c.tap_at > 0 && c.tap_at * 2 >= c.tap_ahead.size()) {
                c.tap_ahead.erase(c.tap_ahead.begin(), c.tap_ahead.begin() + static_cast<long>(c.tap_at));
                c.tap_at = 0;
            }
            c.tap_ahead.insert(c.tap_ahead.end(), x, x + n);
        }
        k.inputs += n;
        if (n > 0) k.last_input = x[n - 1];
        if (n < pipeline_slot_samples) {
            c.read_ended = true;
            c.read_failed = backend.failed();
            if (!c.read_failed) c.flush_left = conditioner_flush_length(k, k.inputs);
        }
        if (n == 0) return true;
    } else {
        // the detecting stage ends the input before the first flush samples
        ends_input = !c.flush_started;
        c.flush_started = true;
        n = static_cast<size_t>(std::min<uint64_t>(c.flush_left, pipeline_slot_samples));
        std::fill(x, x + n, k.last_input);
        c.flush_left -= n;
    }
    pipeline_slot_filled(*c.pipeline, x, n, ends_input);
    return true;
}

// takes the oldest slot that is searched (waiting for it when wait)
// and puts its decisions through the clean-up passes to the held ones;
// returns false when there was none.
bool take_slot(ConditionedSource& c, bool wait) {
    PipelineSlot* s = pipeline_slot_done(*c.pipeline, wait);
    if (!s) return false;
    conditioner_clean(c.cond, s->decisions);
    if (c.held_at == c.held.size()) {
        c.held.clear();
        c.held_at = 0;
    }
    c.held.insert(c.held.end(), s->decisions.begin(), s->decisions.end());
    pipeline_slot_release(*c.pipeline);
    return true;
}

// moves the pipeline on by a step: a searched slot taken, else a slot fed,
// else a wait for the search; returns false when there was nothing to do.
bool pipeline_step(ConditionedSource& c, SampleBackend& backend, ReportCollector* tap) {
    return take_slot(c, false) || feed_slot(c, backend, tap) || take_slot(c, true);
}

// writes the outputs up to output upto to out; returns how many.
size_t deliver_until(ConditionedSource& c, SampleBackend& backend, ReportCollector* tap, unsigned char* out,
                     uint64_t upto) {
    Conditioner& k = c.cond;
    size_t written = 0;
    while (k.outputs < upto) {
        if (c.held_at < c.held.size())
            written += conditioner_write(k, c.held, c.held_at, out + written, static_cast<size_t>(upto - k.outputs));
        else if (!pipeline_step(c, backend, tap))
            break;  // never: every output due has its slot on the way
    }
    return written;
}

// conditioned_read through the pipeline's slots.
size_t read_staged(ConditionedSource& c, SampleBackend& backend, unsigned char* buf, size_t n,
                   ReportCollector* tap, bool quiet) {
    Conditioner& k = c.cond;
    size_t got = 0;
    while (got < n && !c.failed) {
        if (!c.input_done) {
            // what one thread's read of want samples gives
            const size_t want = std::min(n - got, conditioning_block);
            while (!c.read_ended && k.inputs < c.taken + want && pipeline_step(c, backend, tap)) {
            }
            const size_t r = static_cast<size_t>(std::min<uint64_t>(want, k.inputs - c.taken));
            std::string line;
            uint64_t after = 0;
            if (!c.message_told && backend.kept_message(line, after) && c.taken + want > after) {
                fputs(line.c_str(), stderr);
                c.message_told = true;
            }
            if (tap) {
                collector_add_values(*tap, c.tap_ahead.data() + c.tap_at, r);
                c.tap_at += r;
            }
            c.taken += r;
            got += deliver_until(c, backend, tap, buf + got, conditioner_outputs_of(k, c.taken));
            if (r < want) {
                c.input_done = true;
                c.failed = c.read_failed;
            }
        } else {
            // the flush, up to the room left
            got += deliver_until(c, backend, tap, buf + got, std::min<uint64_t>(k.outputs + (n - got), c.taken));
            if (k.outputs == c.taken) {
                // every output is out: the stages' threads stop (one thread
                // gives nothing more either), and the detector and the search may be read
                c.levels_due = c.report_levels;
                c.pipeline.reset();
                break;
            }
        }
        report_dropouts(c, tap, quiet);
    }
    return got;
}

}  // namespace

void conditioned_start(ConditionedSource& c, SampleBackend& backend, const DecoderOptions& opt, bool quiet) {
    c.report_levels = opt.more_info;
    c.pauses_expected = opt.side;
    c.input_done = false;
    const int rate = backend.start_full_precision(opt, quiet);
    conditioner_init(c.cond, rate);
    // the levels are measured for the -m line alone
    conditioner_keep_levels(c.cond, opt.more_info);
    const int bits = backend.full_precision_bits();
    conditioner_set_precision(c.cond, bits > 0 ? std::min(bits, noise_floor_bits) : raw_floor_bits);
    c.in.assign(std::max(conditioning_block, pipeline_slot_samples), 0.0f);
    c.pipeline.reset();
    c.taken = 0;
    c.failed = c.read_ended = c.read_failed = c.flush_started = c.message_told = false;
    c.flush_left = 0;
    c.held.clear();
    c.held_at = 0;
    c.tap_ahead.clear();
    c.tap_at = 0;
    // the stages take their inputs in the ring's slots (on threads of their
    // own where processors are free), where the backend's lines can wait for
    // their place
    c.pipeline = std::make_unique<ConditionerPipeline>();
    if (backend.keep_messages()) pipeline_start(*c.pipeline, c.cond, c.threads > 0 ? c.threads : pipeline_threads_free());
    else c.pipeline.reset();
}

size_t conditioned_read(ConditionedSource& c, SampleBackend& backend, unsigned char* buf, size_t n,
                        ReportCollector* tap, bool quiet) {
    if (c.pipeline) return read_staged(c, backend, buf, n, tap, quiet);
    size_t got = 0;
    while (got < n && !backend.failed()) {
        if (!c.input_done) {
            const size_t want = std::min(n - got, conditioning_block);
            const size_t r = backend.read_full(c.in.data(), want);
            // the report shows the samples read as 8-bit samples
            if (tap) collector_add_values(*tap, c.in.data(), r);
            got += conditioner_run(c.cond, c.in.data(), r, buf + got);
            if (r < want) c.input_done = true;
        } else {
            got += conditioner_finish(c.cond, buf + got, n - got);
            if (conditioner_pending(c.cond) == 0) {
                c.levels_due = c.report_levels;
                break;
            }
        }
        report_dropouts(c, tap, quiet);
    }
    return got;
}

bool conditioned_failed(const ConditionedSource& c, const SampleBackend& backend) {
    return c.pipeline ? c.failed : backend.failed();
}

void conditioned_close(ConditionedSource& c, const SampleBackend& backend) {
    c.pipeline.reset();
    if (c.levels_due) {
        fputs(backend.channel_note().c_str(), stdout);
        fputs(format_levels(conditioner_levels(c.cond), c.cond.rate).c_str(), stdout);
    }
    c.levels_due = false;
}

}  // namespace tapereader
