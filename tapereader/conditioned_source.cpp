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
    c.in.assign(conditioning_block, 0.0f);
}

size_t conditioned_read(ConditionedSource& c, SampleBackend& backend, unsigned char* buf, size_t n,
                        ReportCollector* tap, bool quiet) {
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

void conditioned_close(ConditionedSource& c, const SampleBackend& backend) {
    if (c.levels_due) {
        fputs(backend.channel_note().c_str(), stdout);
        fputs(format_levels(conditioner_levels(c.cond), c.cond.rate).c_str(), stdout);
    }
    c.levels_due = false;
}

}  // namespace tapereader
