// Signal conditioning: band limiting, burst envelope, self-set levels with
// hysteresis, decision clean-up with look-ahead, dropout detection.
#include "tapereader/conditioner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tapereader {

namespace {

// ---- timing (seconds) ----
constexpr double pulse_period_s = 300e-6;    // one pulse: about 150 us high, 150 us low
constexpr double envelope_s = 1.0 * pulse_period_s;  // the envelope averages one pulse
constexpr double filter_delay_s = 100e-6;    // about the band filter's delay at the pulse frequency
constexpr double ringing_s = 200e-6;         // the band filter rings this long after a burst edge
constexpr double prime_s = 40e-3;            // start of the recording looked at to set the first levels
constexpr double noise_fall_s = 2e-3;        // noise level follows a falling envelope in silence
constexpr double noise_rise_s = 20e-3;       // ... and a rising one, more slowly
constexpr double signal_attack_s = 1e-3;     // signal level follows a rising envelope in a burst
constexpr double signal_release_s = 5e-3;    // ... and a falling one
constexpr double quiet_after_s = 1.8e-3;      // silence longer than a gap: the signal level sinks
constexpr double quiet_sink_s = 1e-3;        // ... this fast, so that a weaker signal is seen
constexpr double stuck_after_s = 4e-3;       // a burst longer than any bit: the noise level rises towards a part of the envelope
constexpr double stuck_rise_s = 2e-3;        // ... this fast
constexpr double hole_max_s = 250e-6;        // holes inside a burst shorter than this are filled
constexpr double tail_trim_s = 250e-6;       // the envelope outlasts a burst by about this much
constexpr double even_max_s = 2e-3;          // gaps are evened out by at most this much
constexpr double blip_max_s = 750e-6;        // bursts shorter than this are dropped (noise)
constexpr double stuck_max_s = 20e-3;        // "bursts" this long are no tape signal and are dropped
constexpr double lonely_s = 4e-3;            // a burst with this much silence on both sides is noise
constexpr double gap_guess_s = 1.1e-3;       // usual silence between bursts, before any is measured
constexpr double period_guess_s = 3.3e-3;    // usual bit period (start to start), before any is measured
constexpr double dropout_min_s = 1.8e-3;     // shortest silence reported as lost signal

// ---- frequencies (Hz) ----
constexpr double band_low_hz = 1500;         // band around the pulse frequency (about 3.3 kHz)
constexpr double band_high_hz = 5000;
constexpr double band_high_max_fraction = 0.42;  // highest low-pass corner, as a fraction of the rate

// ---- counts ----
constexpr uint32_t data_bursts = 8;          // regular bursts in a row that make the data begin
constexpr uint32_t resume_bursts = 3;        // regular bursts after a silence that make it a dropout
constexpr double gap_floor_share = 0.9;     // a gap is at least this share of the usual gap
constexpr double gap_ceiling_share = 1.15;   // ... and at most this share, when it is no dropout
constexpr double dropout_gap_factor = 1.6;   // a dropout is also this many usual gaps long
constexpr uint32_t even_after = 24;          // gaps measured before gaps are evened out
constexpr double average_weight = 1.0 / 16;  // weight of a new gap or period in its running mean

// returns the number of samples that last seconds at rate, at least minimum.
uint32_t samples_of(double seconds, int rate, uint32_t minimum) {
    long n = std::lround(seconds * rate);
    return n < static_cast<long>(minimum) ? minimum : static_cast<uint32_t>(n);
}

// returns the per-sample weight of a one-pole follower with time constant seconds.
float follower_rate(double seconds, int rate) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate)));
}

// returns a Butterworth section from its numerator (before scaling) and cos/alpha.
Biquad make_section(double b0, double b1, double b2, double cosw, double alpha) {
    double a0 = 1 + alpha;
    Biquad f;
    f.b0 = static_cast<float>(b0 / a0);
    f.b1 = static_cast<float>(b1 / a0);
    f.b2 = static_cast<float>(b2 / a0);
    f.a1 = static_cast<float>(-2 * cosw / a0);
    f.a2 = static_cast<float>((1 - alpha) / a0);
    return f;
}

// returns a + b, held at the largest uint32_t.
inline uint32_t add_held(uint32_t a, uint64_t b) {
    return b >= UINT32_MAX - a ? UINT32_MAX : static_cast<uint32_t>(a + b);
}

// appends n decisions v to runs, joining the last run when it has the same value.
inline void runs_append(std::vector<Run>& runs, size_t first, Decision v, uint64_t n) {
    if (n == 0) return;
    if (runs.size() > first && runs.back().value == v) {
        runs.back().length += n;
    } else {
        runs.push_back(Run{n, v});
    }
}

// sets w to a delay of size decisions, all 0.
void window_init(RunWindow& w, uint64_t size) {
    w.runs.clear();
    w.runs.reserve(64);
    w.runs.push_back(Run{size, 0});
    w.first = 0;
    w.total = size;
    w.size = size;
}

// pushes n decisions v into w.
inline void window_push(RunWindow& w, Decision v, uint64_t n) {
    runs_append(w.runs, w.first, v, n);
    w.total += n;
}

// returns the index from which the runs of w hold exactly the newest age
// decisions (age at most w.total), splitting a run if need be.
size_t window_split(RunWindow& w, uint64_t age) {
    size_t i = w.runs.size();
    uint64_t acc = 0;
    while (acc < age) acc += w.runs[--i].length;
    if (acc == age) return i;
    const uint64_t older = acc - age;  // of run i, the part not among the newest age
    Run part = w.runs[i];
    part.length -= older;
    w.runs[i].length = older;
    w.runs.insert(w.runs.begin() + static_cast<long>(i) + 1, part);
    return i + 1;
}

// sets the decisions of w aged age to age + count - 1 (0 is the newest) to v.
void window_set(RunWindow& w, uint64_t age, uint64_t count, Decision v) {
    if (count == 0) return;
    const size_t lo = window_split(w, age + count);
    const size_t hi = window_split(w, age);
    for (size_t k = lo; k < hi; ++k) w.runs[k].value = v;
    // join equal neighbours around the changed runs
    const size_t from = lo > w.first ? lo - 1 : w.first;
    const size_t to = std::min(w.runs.size(), hi + 1);
    size_t keep = from;
    for (size_t k = from + 1; k < to; ++k) {
        if (w.runs[k].value == w.runs[keep].value) {
            w.runs[keep].length += w.runs[k].length;
        } else {
            w.runs[++keep] = w.runs[k];
        }
    }
    w.runs.erase(w.runs.begin() + static_cast<long>(keep) + 1, w.runs.begin() + static_cast<long>(to));
}

// moves the decisions of w older than its delay to out.
void window_emit(RunWindow& w, std::vector<Run>& out) {
    while (w.total > w.size) {
        Run& r = w.runs[w.first];
        const uint64_t take = std::min(r.length, w.total - w.size);
        runs_append(out, 0, r.value, take);
        r.length -= take;
        w.total -= take;
        if (r.length == 0) ++w.first;
    }
    if (w.first >= 32 && 2 * w.first >= w.runs.size()) {
        w.runs.erase(w.runs.begin(), w.runs.begin() + static_cast<long>(w.first));
        w.first = 0;
    }
}

// appends to runs the burst decisions for the inputs x[0, n): band
// limiting, envelope, levels and hysteresis. The state is worked on in
// locals and stored back at the end; the envelope's box and the lag of the
// statistics are straight arrays whose first entries carry the last block's end.
void decide_block(Conditioner& c, const float* x, size_t n, std::vector<Run>& runs) {
    Biquad hp = c.highpass, lp = c.lowpass;
    float* const box = c.box.data();  // box[i] leaves the box as box[i + box_len] enters
    const size_t box_len = c.box_len;
    double box_sum = c.box_sum;
    float* const lag_x = c.lag_x.data();
    float* const lag_y = c.lag_y.data();
    const size_t lag_len = c.lag_len;
    float noise = c.noise, signal = c.signal, threshold = c.threshold;
    bool on = c.on;
    uint32_t since_edge = c.since_edge;
    double silence_sum = c.silence_sum, silence_sq = c.silence_sq, signal_sq = c.signal_sq;
    uint64_t silence_count = c.silence_count, signal_count = c.signal_count;
    const float box_scale = c.box_scale;
    const uint32_t holdoff = c.holdoff, stuck_after = c.stuck_after, quiet_after = c.quiet_after;
    const float attack_rate = c.attack_rate, release_rate = c.release_rate, stuck_rate = c.stuck_rate;
    const float noise_rate = c.noise_rate, noise_rise_rate = c.noise_rise_rate, sink_rate = c.sink_rate;
    const float floor = c.floor;
    size_t run_start = 0;

    for (size_t i = 0; i < n; ++i) {
        const float xi = x[i];
        const float y = biquad_step(lp, biquad_step(hp, xi));
        const float a = std::fabs(y);
        box_sum += a - box[i];
        box[i + box_len] = a;
        const float e = static_cast<float>(box_sum) * box_scale;
        // the statistics take the samples the envelope describes now
        const float xl = lag_x[i], yl = lag_y[i];
        lag_x[i + lag_len] = xi;
        lag_y[i + lag_len] = y;

        const bool was_on = on;
        on = on ? !(e < threshold * release_factor) : e >= threshold;
        if (on != was_on) {
            runs_append(runs, 0, was_on, i - run_start);
            run_start = i;
            since_edge = 0;
        }
        if (since_edge < UINT32_MAX) ++since_edge;
        const bool settled = since_edge > holdoff;
        if (on) {
            if (settled) {
                // both ways computed at once, then one taken: a short dependency chain
                const float up = signal + attack_rate * (e - signal);
                const float down = signal + release_rate * (e - signal);
                signal = e > signal ? up : down;
                signal_sq += static_cast<double>(yl) * yl;
                ++signal_count;
            }
            if (since_edge > stuck_after) noise += stuck_rate * (e * stuck_share - noise);
        } else if (settled) {
            const float fall = noise + noise_rate * (e - noise);
            const float rise = noise + noise_rise_rate * (e - noise);
            noise = e < noise ? fall : rise;
            if (since_edge > quiet_after) signal += sink_rate * (noise - signal);
            silence_sum += xl;
            silence_sq += static_cast<double>(yl) * yl;
            ++silence_count;
        }
        if (noise < floor) noise = floor;
        threshold = detection_threshold(noise, signal);
    }
    runs_append(runs, 0, on, n - run_start);
    std::copy(box + n, box + n + box_len, box);
    std::copy(lag_x + n, lag_x + n + lag_len, lag_x);
    std::copy(lag_y + n, lag_y + n + lag_len, lag_y);

    c.highpass = hp;
    c.lowpass = lp;
    c.box_sum = box_sum;
    c.noise = noise;
    c.signal = signal;
    c.threshold = threshold;
    c.on = on;
    c.since_edge = since_edge;
    c.silence_sum = silence_sum;
    c.silence_sq = silence_sq;
    c.signal_sq = signal_sq;
    c.silence_count = silence_count;
    c.signal_count = signal_count;
}

// passes the runs in through hole filling into out: holes shorter than
// hole_max between bursts are filled.
void fill_holes(Conditioner& c, const std::vector<Run>& in, std::vector<Run>& out) {
    RunWindow& w = c.holes;
    for (const Run& r : in) {
        if (r.value) {
            if (c.seen_on && c.off_run > 0 && c.off_run < c.hole_max) window_set(w, 0, c.off_run, 1);
            c.seen_on = true;
            c.off_run = 0;
        } else {
            c.off_run = add_held(c.off_run, r.length);
        }
        window_push(w, r.value, r.length);
    }
    window_emit(w, out);
}

// passes the runs in into out, dropping bursts shorter than blip_max,
// trimming the envelope's tail off the others, and evening out the gaps
// between bursts: a gap much shorter than usual takes the end of the burst
// before it, a gap much longer than usual (yet no dropout) gives its end to
// the burst after it.
void drop_blips(Conditioner& c, const std::vector<Run>& in, std::vector<Run>& out) {
    RunWindow& w = c.blips;
    for (const Run& r : in) {
        if (r.value) {
            if (c.blip_off > 0 && c.blip_seen) {
                // the usual gap, measured here before any evening out
                const double gap = c.even_gap;
                const double limit = std::max(static_cast<double>(c.dropout_min), dropout_gap_factor * gap);
                if (c.blip_off < limit) {
                    c.even_gap += average_weight * (static_cast<double>(c.blip_off) - c.even_gap);
                    if (c.even_count < UINT32_MAX) ++c.even_count;
                }
                const uint32_t floor = std::min(static_cast<uint32_t>(gap_floor_share * gap), c.even_max);
                const uint32_t ceiling = static_cast<uint32_t>(gap_ceiling_share * gap);
                if (c.even_count < even_after) {
                    // not yet known well enough to even anything out
                } else if (c.blip_off < floor) {
                    window_set(w, 0, floor, 0);
                } else if (c.blip_off > ceiling && c.blip_off < limit && c.blip_off - ceiling < c.even_max) {
                    window_set(w, 0, c.blip_off - ceiling, 1);
                }
            }
            c.blip_off = 0;
            c.on_run = add_held(c.on_run, r.length);
        } else {
            if (c.on_run > 0 && c.on_run < c.blip_max) {
                window_set(w, 0, c.on_run, 0);
            } else if (c.on_run > 0) {
                window_set(w, 0, c.tail_trim, 0);
                c.blip_seen = true;
                c.blip_off = c.tail_trim;
            }
            c.on_run = 0;
            if (c.blip_off > 0 || c.blip_seen) c.blip_off = add_held(c.blip_off, r.length);
        }
        window_push(w, r.value, r.length);
    }
    window_emit(w, out);
}

// passes the runs in into out, dropping "bursts" of stuck_max or longer.
void drop_stuck(Conditioner& c, const std::vector<Run>& in, std::vector<Run>& out) {
    RunWindow& w = c.stuck;
    for (const Run& r : in) {
        if (!r.value) {
            c.stuck_run = 0;
            c.stuck_now = false;
            window_push(w, 0, r.length);
            continue;
        }
        if (c.stuck_now) {
            window_push(w, 0, r.length);
        } else if (c.stuck_run < c.stuck_max && c.stuck_run + r.length >= c.stuck_max) {
            // the burst becomes stuck within this run: it is dropped from its start
            const uint64_t before = c.stuck_max - 1 - c.stuck_run;
            window_push(w, 1, before);
            window_set(w, 0, c.stuck_max - 1, 0);
            window_push(w, 0, r.length - before);
            c.stuck_now = true;
        } else {
            window_push(w, 1, r.length);
        }
        c.stuck_run = add_held(c.stuck_run, r.length);
    }
    window_emit(w, out);
}

// passes the runs in into out, dropping bursts with at least lonely_max of
// silence on both sides.
void drop_lonely(Conditioner& c, const std::vector<Run>& in, std::vector<Run>& out) {
    RunWindow& w = c.lonely;
    for (const Run& r : in) {
        if (r.value) {
            if (c.lonely_off > 0) {  // a burst begins
                c.lonely_gap_before = c.lonely_off;
                c.lonely_burst = 0;
            }
            c.lonely_off = 0;
            c.lonely_burst = add_held(c.lonely_burst, r.length);
            window_push(w, 1, r.length);
            continue;
        }
        if (c.lonely_off < c.lonely_max && c.lonely_off + r.length >= c.lonely_max) {
            // the silence after the burst reaches lonely_max within this run
            const uint64_t before = c.lonely_max - 1 - c.lonely_off;
            window_push(w, 0, before);
            if (c.lonely_burst > 0 && c.lonely_gap_before >= c.lonely_max &&
                c.lonely_burst + static_cast<uint64_t>(c.lonely_max) <= w.size)
                window_set(w, c.lonely_max - 1, c.lonely_burst, 0);
            window_push(w, 0, r.length - before);
        } else {
            window_push(w, 0, r.length);
        }
        c.lonely_off = add_held(c.lonely_off, r.length);
    }
    window_emit(w, out);
}

// notes one output decision: runs, usual gap and period, dropouts.
void track_output(Conditioner& c, bool on) {
    if (on == c.out_on) {
        ++c.out_run;
        return;
    }
    if (on && c.outputs > c.out_run) {  // a burst after a silence that followed one
        const uint64_t silence = c.out_run, start = c.outputs;
        double limit = std::max(static_cast<double>(c.dropout_min), dropout_gap_factor * c.gap_est);
        if (silence >= limit) {
            if (c.data_started) {
                c.pending = true;
                c.pending_dropout.start = start - silence;
                c.pending_dropout.length = silence;
                c.pending_dropout.bits = bits_swallowed(static_cast<double>(silence), c.gap_est,
                                                        c.period_est);
                c.resumed_bursts = 0;
            }
            c.regular_bursts = 0;
        } else {
            c.gap_est += average_weight * (static_cast<double>(silence) - c.gap_est);
            c.period_est += average_weight * (static_cast<double>(start - c.last_burst_start) - c.period_est);
            if (++c.regular_bursts >= data_bursts) c.data_started = true;
            if (c.pending && ++c.resumed_bursts >= resume_bursts) {
                c.dropouts.push_back(c.pending_dropout);
                c.pending = false;
            }
        }
    }
    if (on) c.last_burst_start = c.outputs;
    c.out_on = on;
    c.out_run = 1;
}

// writes the decisions of the runs in as output samples to out, after
// skipping those still inside the chain's latency; returns how many.
size_t write_runs(Conditioner& c, const std::vector<Run>& in, unsigned char* out) {
    size_t written = 0;
    for (Run r : in) {
        if (c.chain_out < c.chain_latency) {
            const uint64_t skip = std::min(r.length, c.chain_latency - c.chain_out);
            c.chain_out += skip;
            r.length -= skip;
            if (r.length == 0) continue;
        }
        c.chain_out += r.length;
        const bool on = r.value != 0;
        std::memset(out + written, on ? conditioned_burst : conditioned_silence, r.length);
        written += r.length;
        if (on != c.out_on) {
            track_output(c, on);
            ++c.outputs;
            --r.length;
        }
        c.out_run += r.length;
        c.outputs += r.length;
    }
    return written;
}

// sets the first levels from the envelope of the first count samples of the prime buffer.
void set_first_levels(Conditioner& c, size_t count) {
    Biquad hp = c.highpass, lp = c.lowpass;
    biquad_settle(hp, c.prime[0]);
    biquad_settle(lp, biquad_step(hp, c.prime[0]));
    biquad_settle(hp, c.prime[0]);
    std::vector<float>& e = c.prime_env;
    e.clear();
    double sum = 0;
    std::vector<float> box(c.box_len, 0.0f);
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        float a = std::fabs(biquad_step(lp, biquad_step(hp, c.prime[i])));
        sum += a - box[pos];
        box[pos] = a;
        if (++pos == box.size()) pos = 0;
        if (i >= c.holdoff) e.push_back(static_cast<float>(sum) * c.box_scale);
    }
    if (e.empty()) return;
    auto percentile = [&](size_t p) {
        size_t k = std::min(e.size() - 1, e.size() * p / 100);
        std::nth_element(e.begin(), e.begin() + static_cast<long>(k), e.end());
        return e[k];
    };
    float p10 = percentile(10), p50 = percentile(50), p90 = percentile(90);
    if (p90 > clear_signal_ratio * std::max(p10, c.floor)) {
        c.noise = std::max(p10, c.floor);
        c.signal = p90;
    } else {
        c.noise = std::max(p50, c.floor);
        c.signal = 0;
    }
    c.threshold = detection_threshold(c.noise, c.signal);
}

// feeds the samples x[0, n) into the prime delay; writes the samples that
// come out of it into the decision chain to out and returns how many.
size_t feed_prime(Conditioner& c, const float* x, size_t n, float* out) {
    c.pushed += n;
    size_t i = 0, m = 0;
    const size_t size = c.prime.size();
    while (i < n && !c.primed) {
        const size_t take = std::min(n - i, size - c.prime_pos);
        std::copy(x + i, x + i + take, c.prime.begin() + static_cast<long>(c.prime_pos));
        i += take;
        c.prime_pos += take;
        if (c.prime_pos < size) break;
        set_first_levels(c, size);
        c.prime_pos = 0;
        c.primed = true;
    }
    while (i < n) {
        const size_t take = std::min(n - i, size - c.prime_pos);
        float* p = c.prime.data() + c.prime_pos;
        std::copy(p, p + take, out + m);
        std::copy(x + i, x + i + take, p);
        i += take;
        m += take;
        c.prime_pos += take;
        if (c.prime_pos == size) c.prime_pos = 0;
    }
    if (m > 0 && c.chain_steps == 0) {
        const float first = out[0];
        std::fill(c.lag_x.begin(), c.lag_x.begin() + static_cast<long>(c.lag_len), first);
        biquad_settle(c.highpass, first);
        biquad_settle(c.lowpass, biquad_step(c.highpass, first));
        biquad_settle(c.highpass, first);
    }
    c.chain_steps += m;
    return m;
}

// Samples taken through the chain per step (bounds the block buffers).
constexpr size_t decision_block = 2048;

// conditions the samples x[0, n) (n at most decision_block); writes the
// outputs now due to out and returns how many.
size_t condition_block(Conditioner& c, const float* x, size_t n, unsigned char* out) {
    float xs[decision_block];
    const size_t m = feed_prime(c, x, n, xs);
    if (m == 0) return 0;
    std::vector<Run>& a = c.runs_a;
    std::vector<Run>& b = c.runs_b;
    a.clear();
    decide_block(c, xs, m, a);
    b.clear();
    fill_holes(c, a, b);
    a.clear();
    drop_blips(c, b, a);
    b.clear();
    drop_stuck(c, a, b);
    a.clear();
    drop_lonely(c, b, a);
    return write_runs(c, a, out);
}

}  // namespace

Biquad biquad_highpass(double cutoff_hz, double rate) {
    double w = 2 * M_PI * cutoff_hz / rate, cosw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    return make_section((1 + cosw) / 2, -(1 + cosw), (1 + cosw) / 2, cosw, alpha);
}

Biquad biquad_lowpass(double cutoff_hz, double rate) {
    double w = 2 * M_PI * cutoff_hz / rate, cosw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    return make_section((1 - cosw) / 2, 1 - cosw, (1 - cosw) / 2, cosw, alpha);
}

void biquad_settle(Biquad& f, float x) {
    float y = x * (f.b0 + f.b1 + f.b2) / (1 + f.a1 + f.a2);
    f.s2 = f.b2 * x - f.a2 * y;
    f.s1 = f.b1 * x - f.a1 * y + f.s2;
}

int32_t bits_swallowed(double silence, double gap, double period) {
    if (period <= 0) return 1;
    long bits = std::lround((silence - gap) / period);
    return bits < 1 ? 1 : static_cast<int32_t>(bits);
}

namespace {

// ---- rate estimation ----
constexpr double measured_pulse_s = 315e-6;  // pulse period taken for the tape's pulses (they are 300 to 360 us)
constexpr size_t activity_block = 256;       // samples per block when looking for the loud parts
constexpr double loud_share = 0.25;          // a block is loud above this share of the 90th percentile of block variance
constexpr size_t longest_period = 48;        // longest pulse period looked for, in samples
constexpr size_t shortest_period = 2;        // shortest
constexpr double dip_max = 0.7;              // a pulse period's normalized difference is below this
constexpr double snap_ratio = 1.15;          // a usual rate this near the measured one is taken
const int usual_rates[] = {11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};

}  // namespace

int estimate_raw_rate(const unsigned char* s, size_t n) {
    if (n < 4 * activity_block) return 0;
    // the loud blocks: their variance well above that of silence
    const size_t blocks = n / activity_block;
    std::vector<double> var(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        const unsigned char* p = s + b * activity_block;
        double sum = 0, sq = 0;
        for (size_t i = 0; i < activity_block; ++i) {
            sum += p[i];
            sq += static_cast<double>(p[i]) * p[i];
        }
        var[b] = sq / activity_block - (sum / activity_block) * (sum / activity_block);
    }
    std::vector<double> sorted = var;
    const size_t k90 = blocks * 9 / 10;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(k90), sorted.end());
    const double loud = loud_share * sorted[k90];
    if (!(loud > 0)) return 0;

    // the difference function over the loud blocks: d[k] = sum of (s[i] - s[i + k])^2
    std::vector<double> d(longest_period + 2, 0.0);
    for (size_t b = 0; b + 1 < blocks; ++b) {
        if (var[b] < loud) continue;
        const unsigned char* p = s + b * activity_block;
        for (size_t k = 1; k < d.size(); ++k) {
            int32_t acc = 0;  // at most 255^2 * activity_block
            for (size_t i = 0; i < activity_block; ++i) {
                const int32_t diff = static_cast<int32_t>(p[i]) - p[i + k];
                acc += diff * diff;
            }
            d[k] += acc;
        }
    }
    static_assert(255 * 255 * activity_block < INT32_MAX, "a block's sum fits in 32 bits");
    // normalized by its running mean, a period shows as a dip well below 1
    std::vector<double> dn(d.size(), 1.0);
    double running = 0;
    for (size_t k = 1; k < d.size(); ++k) {
        running += d[k];
        dn[k] = running > 0 ? d[k] * static_cast<double>(k) / running : 1.0;
    }
    size_t best = 0;
    for (size_t k = shortest_period; k + 1 < d.size(); ++k) {
        if (dn[k] < dip_max && dn[k] <= dn[k - 1] && dn[k] <= dn[k + 1]) {
            best = k;
            break;
        }
    }
    if (best == 0) return 0;
    // the dip's bottom between samples
    double period = static_cast<double>(best);
    const double den = dn[best - 1] - 2 * dn[best] + dn[best + 1];
    if (den > 0) period += 0.5 * (dn[best - 1] - dn[best + 1]) / den;
    const double rate = period / measured_pulse_s;
    int nearest = 0;
    double nearest_ratio = 0;
    for (int r : usual_rates) {
        const double ratio = rate > r ? rate / r : r / rate;
        if (nearest == 0 || ratio < nearest_ratio) {
            nearest = r;
            nearest_ratio = ratio;
        }
    }
    if (nearest_ratio <= snap_ratio) return nearest;
    return static_cast<int>(std::lround(rate / 100) * 100);
}

void conditioner_init(Conditioner& c, int rate) {
    c = Conditioner();
    c.rate = rate > 0 ? rate : raw_assumed_rate;
    const double r = c.rate;
    c.highpass = biquad_highpass(band_low_hz, r);
    c.lowpass = biquad_lowpass(std::min(band_high_hz, band_high_max_fraction * r), r);
    c.box_len = samples_of(envelope_s, c.rate, 2);
    c.box.assign(c.box_len + decision_block, 0.0f);
    c.box_scale = 1.0f / static_cast<float>(c.box_len);
    c.holdoff = static_cast<uint32_t>(c.box_len) + samples_of(ringing_s, c.rate, 1);
    c.noise_rate = follower_rate(noise_fall_s, c.rate);
    c.noise_rise_rate = follower_rate(noise_rise_s, c.rate);
    c.attack_rate = follower_rate(signal_attack_s, c.rate);
    c.release_rate = follower_rate(signal_release_s, c.rate);
    c.stuck_rate = follower_rate(stuck_rise_s, c.rate);
    c.stuck_after = samples_of(stuck_after_s, c.rate, 1);
    c.quiet_after = samples_of(quiet_after_s, c.rate, 1);
    c.sink_rate = follower_rate(quiet_sink_s, c.rate);
    c.noise = noise_floor;
    c.threshold = detection_threshold(c.noise, c.signal);

    c.hole_max = samples_of(hole_max_s, c.rate, 1);
    c.blip_max = samples_of(blip_max_s, c.rate, 1);
    c.tail_trim = std::min(samples_of(tail_trim_s, c.rate, 0), c.blip_max - 1);
    c.stuck_max = samples_of(stuck_max_s, c.rate, 2);
    window_init(c.holes, c.hole_max);
    c.even_max = samples_of(even_max_s, c.rate, 2);
    window_init(c.blips, std::max(c.blip_max, c.even_max + 1));
    window_init(c.stuck, c.stuck_max);
    c.lonely_max = samples_of(lonely_s, c.rate, 2);
    window_init(c.lonely, c.stuck_max + c.lonely_max);
    c.lonely_off = c.lonely_max;  // the recording starts in silence
    c.lonely_gap_before = c.lonely_max;
    // the decision for a sample is made this many chain steps after it went in
    const uint32_t group_delay = static_cast<uint32_t>(c.box_len / 2) + samples_of(filter_delay_s, c.rate, 0);
    c.lag_len = std::max<uint32_t>(group_delay, 1);
    c.lag_x.assign(c.lag_len + decision_block, 0.0f);
    c.lag_y.assign(c.lag_len + decision_block, 0.0f);
    c.runs_a.reserve(decision_block + 1);
    c.runs_b.reserve(decision_block + 1);
    c.chain_latency = static_cast<uint64_t>(c.hole_max) + c.blips.size + c.stuck_max + c.lonely.size + group_delay;

    c.prime.assign(samples_of(prime_s, c.rate, 1), 0.0f);
    c.prime_env.reserve(c.prime.size());
    c.gap_est = gap_guess_s * r;
    c.even_gap = c.gap_est;
    c.period_est = period_guess_s * r;
    c.dropout_min = samples_of(dropout_min_s, c.rate, 1);
}

void conditioner_set_precision(Conditioner& c, int bits) {
    c.floor = std::ldexp(0.5f, -(std::min(std::max(bits, 8), 24) - 1));
    c.noise = c.floor;
    c.threshold = detection_threshold(c.noise, c.signal);
}

size_t conditioner_run(Conditioner& c, const float* in, size_t n, unsigned char* out) {
    size_t produced = 0;
    for (size_t i = 0; i < n; i += decision_block)
        produced += condition_block(c, in + i, std::min(decision_block, n - i), out + produced);
    c.inputs += n;
    if (n > 0) c.last_input = in[n - 1];
    return produced;
}

size_t conditioner_finish(Conditioner& c, unsigned char* out, size_t max) {
    if (!c.primed && c.prime_pos > 0) {
        // a recording shorter than the prime stretch: what is left is flush
        const size_t count = c.prime_pos;
        set_first_levels(c, count);
        std::fill(c.prime.begin() + static_cast<long>(count), c.prime.end(), c.last_input);
        c.pushed += c.prime.size() - count;
        c.prime_pos = 0;
        c.primed = true;
    }
    float flush[decision_block];
    std::fill(flush, flush + decision_block, c.last_input);
    size_t written = 0;
    while (written < max && c.outputs < c.inputs) {
        // every flush sample past the latency gives exactly one output
        const size_t n = static_cast<size_t>(std::min<uint64_t>({c.inputs - c.outputs, max - written, decision_block}));
        written += condition_block(c, flush, n, out + written);
    }
    return written;
}

uint64_t conditioner_pending(const Conditioner& c) { return c.inputs - c.outputs; }

ConditionerLevels conditioner_levels(const Conditioner& c) {
    ConditionerLevels l;
    if (c.silence_count > 0) {
        l.silence = 128.0 + 128.0 * c.silence_sum / static_cast<double>(c.silence_count);
        l.noise = 128.0 * std::sqrt(c.silence_sq / static_cast<double>(c.silence_count));
    }
    if (c.signal_count > 0) l.signal = 128.0 * std::sqrt(c.signal_sq / static_cast<double>(c.signal_count));
    return l;
}

std::string format_levels(const ConditionerLevels& l, int rate) {
    char line[200];
    snprintf(line, sizeof line,
             "conditioning at %d samples/s: silence level %.1f, signal level %.1f, noise level %.1f\n",
             rate, l.silence, l.signal, l.noise);
    return line;
}

std::string format_dropout(const Dropout& d, int rate) {
    char line[200];
    snprintf(line, sizeof line, "*** warning *** signal lost at %.3f s for %.1f ms: about %d bit%s may be missing\n",
             static_cast<double>(d.start) / rate, 1000.0 * static_cast<double>(d.length) / rate, d.bits,
             d.bits == 1 ? "" : "s");
    return line;
}

}  // namespace tapereader
