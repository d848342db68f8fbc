// Signal conditioning: the units composed, the prime delay in front of them,
// and the alignment of the output with the input.
#include "tapereader/conditioner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tapereader/band_filter.h"
#include "tapereader/signal_timing.h"

namespace tapereader {

namespace {

constexpr double prime_s = 40e-3;  // start of the recording looked at to set the first levels

// writes the decisions of runs[at, ...) as output samples to out, up to max
// of them, after skipping those still inside the chain's latency; moves at
// past the runs written (a run cut at max keeps its rest) and returns how many.
size_t write_runs(Conditioner& c, Runs& runs, size_t& at, unsigned char* out, size_t max) {
    size_t written = 0;
    for (; at < runs.size() && written < max; ++at) {
        Run& r = runs[at];
        if (c.chain_out < c.chain_latency) {
            const uint64_t skip = std::min(r.length, c.chain_latency - c.chain_out);
            c.chain_out += skip;
            r.length -= skip;
            if (r.length == 0) continue;
        }
        const uint64_t take = std::min<uint64_t>(r.length, max - written);
        c.chain_out += take;
        const bool on = r.value != 0;
        std::memset(out + written, on ? conditioned_burst : conditioned_silence, take);
        written += take;
        dropout_tracker_take(c.tracker, on, take);
        c.outputs += take;
        r.length -= take;
        if (r.length > 0) break;
    }
    return written;
}

// feeds the samples x[0, n) into the prime delay; writes the samples that
// come out of it into the decision chain to out and returns how many.
size_t feed_prime(Conditioner& c, const float* x, size_t n, float* out) {
    PrimeDelay& p = c.prime;
    c.pushed += n;
    size_t i = 0, m = 0;
    const size_t size = p.samples.size();
    while (i < n && !p.primed) {
        const size_t take = std::min(n - i, size - p.pos);
        std::copy(x + i, x + i + take, p.samples.begin() + static_cast<long>(p.pos));
        i += take;
        p.pos += take;
        if (p.pos < size) break;
        burst_detector_prime(c.detector, p.samples.data(), size);
        p.pos = 0;
        p.primed = true;
    }
    while (i < n) {
        const size_t take = std::min(n - i, size - p.pos);
        float* s = p.samples.data() + p.pos;
        std::copy(s, s + take, out + m);
        std::copy(x + i, x + i + take, s);
        i += take;
        m += take;
        p.pos += take;
        if (p.pos == size) p.pos = 0;
    }
    if (m > 0 && c.chain_steps == 0) burst_detector_start(c.detector, out[0]);
    c.chain_steps += m;
    return m;
}

// conditions the samples x[0, n) (n at most conditioner_block); writes the
// outputs now due to out and returns how many.
size_t condition_block(Conditioner& c, const float* x, size_t n, unsigned char* out) {
    float xs[conditioner_block];
    const size_t m = feed_prime(c, x, n, xs);
    if (m == 0) return 0;
    Runs& a = c.runs_a;
    a.clear();
    burst_detector_run(c.detector, xs, m, a);
    conditioner_clean(c, a);
    size_t at = 0;
    return write_runs(c, a, at, out, SIZE_MAX);
}

}  // namespace

void conditioner_init(Conditioner& c, int rate) {
    c = Conditioner();
    c.rate = rate > 0 ? rate : raw_assumed_rate;
    burst_detector_init(c.detector, c.rate, conditioner_block);
    burst_detector_use_search(c.detector, c.rate, conditioner_block);
    hole_pass_init(c.holes, c.rate);
    blip_pass_init(c.blips, c.rate);
    stuck_pass_init(c.stuck, c.rate);
    lonely_pass_init(c.lonely, c.rate, c.stuck.stuck_max);
    dropout_tracker_init(c.tracker, c.rate);
    c.runs_a.reserve(conditioner_block + 1);
    c.runs_b.reserve(conditioner_block + 1);
    // a sample's decision leaves the chain after the detector's delay and every pass's look-ahead
    c.chain_latency = c.holes.window.size + c.blips.window.size + c.stuck.window.size +
                      c.lonely.window.size + c.detector.delay +
                      (c.detector.search_on ? c.detector.search.delay : 0);
    c.prime.samples.assign(samples_of(prime_s, c.rate, 1), 0.0f);
}

void conditioner_set_precision(Conditioner& c, int bits) {
    // the floor is the input's; a band whose low-pass corner is lowered at a
    // low rate passes much less of the pulses, so a quiet signal may lower it
    // to half the pulses' share (the noise of 16 bits lies far below it)
    const float floor = std::ldexp(0.5f, -(std::min(std::max(bits, 8), 24) - 1));
    burst_detector_set_floor(c.detector, floor, floor * 0.5f * static_cast<float>(band_filter_pulse_share(c.rate)));
}

std::vector<BurstDoubt> conditioner_doubts(const Conditioner& c) {
    std::vector<BurstDoubt> doubts = burst_search_doubts(c.detector.search);
    // the search judges the envelope, which comes the detector's delay after its input
    const uint64_t late = c.detector.delay;
    for (BurstDoubt& d : doubts) {
        d.start = d.start > late ? d.start - late : 0;
        d.end = d.end > late ? d.end - late : 0;
    }
    return doubts;
}

void conditioner_keep_levels(Conditioner& c, bool keep) { c.detector.keep_stats = keep; }

size_t conditioner_run(Conditioner& c, const float* in, size_t n, unsigned char* out) {
    size_t produced = 0;
    for (size_t i = 0; i < n; i += conditioner_block)
        produced += condition_block(c, in + i, std::min(conditioner_block, n - i), out + produced);
    c.inputs += n;
    if (n > 0) c.last_input = in[n - 1];
    return produced;
}

size_t conditioner_finish(Conditioner& c, unsigned char* out, size_t max) {
    conditioner_end_input(c);
    float flush[conditioner_block];
    std::fill(flush, flush + conditioner_block, c.last_input);
    size_t written = 0;
    while (written < max && c.outputs < c.inputs) {
        // every flush sample past the latency gives exactly one output
        const size_t n = static_cast<size_t>(std::min<uint64_t>({c.inputs - c.outputs, max - written, conditioner_block}));
        written += condition_block(c, flush, n, out + written);
    }
    return written;
}

uint64_t conditioner_pending(const Conditioner& c) { return c.inputs - c.outputs; }

size_t conditioner_detect(Conditioner& c, const float* x, size_t n, float* e, float* threshold, float* floor) {
    float xs[conditioner_block];
    const size_t m = feed_prime(c, x, n, xs);
    if (m > 0) burst_detector_measure(c.detector, xs, m, e, threshold, floor);
    return m;
}

void conditioner_end_input(Conditioner& c) {
    PrimeDelay& p = c.prime;
    if (!p.primed && p.pos > 0) {
        // a recording shorter than the prime stretch: what is left is flush
        const size_t count = p.pos;
        burst_detector_prime(c.detector, p.samples.data(), count);
        std::fill(p.samples.begin() + static_cast<long>(count), p.samples.end(), c.last_input);
        c.pushed += p.samples.size() - count;
        p.pos = 0;
        p.primed = true;
    }
}

uint64_t conditioner_outputs_of(const Conditioner& c, uint64_t inputs) {
    // each sample that has left the prime delay takes a step through the
    // chain, and each step past the chain's latency brings out one output
    const uint64_t prime = c.prime.samples.size();
    const uint64_t steps = inputs > prime ? inputs - prime : 0;
    return steps > c.chain_latency ? steps - c.chain_latency : 0;
}

uint64_t conditioner_flush_length(const Conditioner& c, uint64_t inputs) {
    if (inputs == 0) return 0;
    // every flush sample takes a step through the chain, until the steps are
    // the inputs and the latency
    const uint64_t prime = c.prime.samples.size();
    const uint64_t steps = inputs > prime ? inputs - prime : 0;
    return inputs + c.chain_latency - steps;
}

void conditioner_clean(Conditioner& c, Runs& decisions) {
    Runs& a = decisions;
    Runs& b = c.runs_b;
    b.clear();
    c.holes.pass(a, b);
    a.clear();
    c.blips.pass(b, a);
    b.clear();
    c.stuck.pass(a, b);
    a.clear();
    c.lonely.pass(b, a);
}

void conditioner_search(Conditioner& c, const float* e, const float* threshold, const float* floor, size_t m,
                        Runs& decisions) {
    burst_detector_search(c.detector.search, e, threshold, floor, m, decisions);
}

size_t conditioner_write(Conditioner& c, Runs& decisions, size_t& at, unsigned char* out, size_t max) {
    return write_runs(c, decisions, at, out, max);
}

ConditionerLevels conditioner_levels(const Conditioner& c) {
    const DetectorStats& s = c.detector.stats;
    ConditionerLevels l;
    if (s.silence_count > 0) {
        l.silence = 128.0 + 128.0 * s.silence_sum / static_cast<double>(s.silence_count);
        l.noise = 128.0 * std::sqrt(s.silence_sq / static_cast<double>(s.silence_count));
    }
    if (s.signal_count > 0) l.signal = 128.0 * std::sqrt(s.signal_sq / static_cast<double>(s.signal_count));
    return l;
}

std::string format_levels(const ConditionerLevels& l, int rate) {
    char line[200];
    snprintf(line, sizeof line,
             "conditioning at %d samples/s: silence level %.1f, signal level %.1f, noise level %.1f\n",
             rate, l.silence, l.signal, l.noise);
    return line;
}

}  // namespace tapereader
