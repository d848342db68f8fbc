// Signal conditioning: band limiting, burst envelope, self-set levels with
// hysteresis, decision clean-up with look-ahead, dropout detection.
#include "tapereader/conditioner.h"

#include <algorithm>
#include <cmath>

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

// sets size decisions of 0 in d.
void delay_init(DecisionDelay& d, size_t size) {
    d.ring.assign(size, 0);
    d.size = size;
    d.head = 0;
}

// returns the decision pushed ring-size steps ago and pushes v.
inline Decision delay_push(DecisionDelay& d, Decision v) {
    Decision old = d.ring[d.head];
    d.ring[d.head] = v;
    if (++d.head == d.size) d.head = 0;
    return old;
}

// sets the newest count decisions of d (count below its size) to v.
void delay_set_recent(DecisionDelay& d, size_t count, Decision v) {
    size_t pos = d.head;
    for (size_t k = 0; k < count; ++k) {
        pos = pos == 0 ? d.ring.size() - 1 : pos - 1;
        d.ring[pos] = v;
    }
}

// writes to d[0, n) the burst decisions for the inputs x[0, n): band
// limiting, envelope, levels and hysteresis. The state is worked on in
// locals and stored back at the end.
void decide_block(Conditioner& c, const float* x, size_t n, Decision* d) {
    Biquad hp = c.highpass, lp = c.lowpass;
    float* const box = c.box.data();
    const size_t box_len = c.box.size();
    size_t box_pos = c.box_pos;
    double box_sum = c.box_sum;
    float* const lag_x = c.lag_x.data();
    float* const lag_y = c.lag_y.data();
    const size_t lag_len = c.lag_x.size();
    size_t lag_pos = c.lag_pos;
    float noise = c.noise, signal = c.signal, threshold = c.threshold;
    bool on = c.on;
    uint32_t since_edge = c.since_edge;
    double silence_sum = c.silence_sum, silence_sq = c.silence_sq, signal_sq = c.signal_sq;
    uint64_t silence_count = c.silence_count, signal_count = c.signal_count;
    const float box_scale = c.box_scale;

    for (size_t i = 0; i < n; ++i) {
        const float xi = x[i];
        const float y = biquad_step(lp, biquad_step(hp, xi));
        const float a = std::fabs(y);
        box_sum += a - box[box_pos];
        box[box_pos] = a;
        if (++box_pos == box_len) box_pos = 0;
        const float e = static_cast<float>(box_sum) * box_scale;
        // the statistics take the samples the envelope describes now
        const float xl = lag_x[lag_pos], yl = lag_y[lag_pos];
        lag_x[lag_pos] = xi;
        lag_y[lag_pos] = y;
        if (++lag_pos == lag_len) lag_pos = 0;

        if (on) {
            if (e < threshold * release_factor) {
                on = false;
                since_edge = 0;
            }
        } else if (e >= threshold) {
            on = true;
            since_edge = 0;
        }
        if (since_edge < UINT32_MAX) ++since_edge;
        const bool settled = since_edge > c.holdoff;
        if (on) {
            if (settled) {
                signal += (e > signal ? c.attack_rate : c.release_rate) * (e - signal);
                signal_sq += static_cast<double>(yl) * yl;
                ++signal_count;
            }
            if (since_edge > c.stuck_after) noise += c.stuck_rate * (e * stuck_share - noise);
        } else if (settled) {
            noise += (e < noise ? c.noise_rate : c.noise_rise_rate) * (e - noise);
            if (since_edge > c.quiet_after) signal += c.sink_rate * (noise - signal);
            silence_sum += xl;
            silence_sq += static_cast<double>(yl) * yl;
            ++silence_count;
        }
        if (noise < noise_floor) noise = noise_floor;
        threshold = detection_threshold(noise, signal);
        d[i] = on ? 1 : 0;
    }

    c.highpass = hp;
    c.lowpass = lp;
    c.box_pos = box_pos;
    c.box_sum = box_sum;
    c.lag_pos = lag_pos;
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

// returns d after filling holes shorter than hole_max between bursts.
inline Decision fill_holes(Conditioner& c, Decision d) {
    if (d) {
        if (c.seen_on && c.off_run > 0 && c.off_run < c.hole_max) delay_set_recent(c.holes, c.off_run, 1);
        c.seen_on = true;
        c.off_run = 0;
    } else if (c.off_run < UINT32_MAX) {
        ++c.off_run;
    }
    return delay_push(c.holes, d);
}

// returns d after dropping bursts shorter than blip_max, trimming the
// envelope's tail off the others, and evening out the gaps between bursts:
// a gap much shorter than usual takes the end of the burst before it, a gap
// much longer than usual (yet no dropout) gives its end to the burst after it.
inline Decision drop_blips(Conditioner& c, Decision d) {
    if (d) {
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
                delay_set_recent(c.blips, floor, 0);
            } else if (c.blip_off > ceiling && c.blip_off < limit && c.blip_off - ceiling < c.even_max) {
                delay_set_recent(c.blips, c.blip_off - ceiling, 1);
            }
        }
        c.blip_off = 0;
        if (c.on_run < UINT32_MAX) ++c.on_run;
    } else {
        if (c.on_run > 0 && c.on_run < c.blip_max) {
            delay_set_recent(c.blips, c.on_run, 0);
        } else if (c.on_run > 0) {
            delay_set_recent(c.blips, c.tail_trim, 0);
            c.blip_seen = true;
            c.blip_off = c.tail_trim;
        }
        c.on_run = 0;
        if (c.blip_off < UINT32_MAX && (c.blip_off > 0 || c.blip_seen)) ++c.blip_off;
    }
    return delay_push(c.blips, d);
}

// returns d after dropping "bursts" of stuck_max or longer.
inline Decision drop_stuck(Conditioner& c, Decision d) {
    if (d) {
        if (++c.stuck_run == c.stuck_max) {
            delay_set_recent(c.stuck, c.stuck_max - 1, 0);
            c.stuck_now = true;
        }
        if (c.stuck_now) d = 0;
    } else {
        c.stuck_run = 0;
        c.stuck_now = false;
    }
    return delay_push(c.stuck, d);
}

// sets the decisions of d aged first to first + count - 1 steps (below its size) to v.
void delay_set_aged(DecisionDelay& d, size_t first, size_t count, Decision v) {
    const size_t size = d.ring.size();
    size_t pos = (d.head + size - 1 - first % size) % size;
    for (size_t k = 0; k < count; ++k) {
        d.ring[pos] = v;
        pos = pos == 0 ? size - 1 : pos - 1;
    }
}

// returns d after dropping bursts with at least lonely_max of silence on both sides.
inline Decision drop_lonely(Conditioner& c, Decision d) {
    if (d) {
        if (c.lonely_off > 0) {  // a burst begins
            c.lonely_gap_before = c.lonely_off;
            c.lonely_burst = 0;
        }
        c.lonely_off = 0;
        if (c.lonely_burst < UINT32_MAX) ++c.lonely_burst;
    } else {
        if (c.lonely_off < UINT32_MAX) ++c.lonely_off;
        if (c.lonely_off == c.lonely_max && c.lonely_burst > 0 && c.lonely_gap_before >= c.lonely_max &&
            c.lonely_burst + c.lonely_max <= c.lonely.ring.size())
            delay_set_aged(c.lonely, c.lonely_max - 1, c.lonely_burst, 0);
    }
    return delay_push(c.lonely, d);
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

// sets the first levels from the envelope of the first count samples of the prime buffer.
void set_first_levels(Conditioner& c, size_t count) {
    Biquad hp = c.highpass, lp = c.lowpass;
    biquad_settle(hp, c.prime[0]);
    biquad_settle(lp, biquad_step(hp, c.prime[0]));
    biquad_settle(hp, c.prime[0]);
    std::vector<float>& e = c.prime_env;
    e.clear();
    double sum = 0;
    std::vector<float> box(c.box.size(), 0.0f);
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
    if (p90 > clear_signal_ratio * std::max(p10, noise_floor)) {
        c.noise = std::max(p10, noise_floor);
        c.signal = p90;
    } else {
        c.noise = std::max(p50, noise_floor);
        c.signal = 0;
    }
    c.threshold = detection_threshold(c.noise, c.signal);
}

// feeds one sample into the prime delay; returns true and sets *oldest
// when a sample comes out of it into the decision chain.
inline bool feed_prime(Conditioner& c, float x, float* oldest) {
    ++c.pushed;
    if (!c.primed) {
        c.prime[c.prime_pos++] = x;
        if (c.prime_pos < c.prime.size()) return false;
        set_first_levels(c, c.prime.size());
        c.prime_pos = 0;
        c.primed = true;
        return false;
    }
    const float out = c.prime[c.prime_pos];
    c.prime[c.prime_pos] = x;
    if (++c.prime_pos == c.prime.size()) c.prime_pos = 0;
    if (c.chain_steps == 0) {
        std::fill(c.lag_x.begin(), c.lag_x.end(), out);
        biquad_settle(c.highpass, out);
        biquad_settle(c.lowpass, biquad_step(c.highpass, out));
        biquad_settle(c.highpass, out);
    }
    ++c.chain_steps;
    *oldest = out;
    return true;
}

// runs one decision (the newest in the chain) through the clean-up; returns
// the decision of the output now due (0 or 1), or no_output.
constexpr int no_output = -1;
inline int clean_decision(Conditioner& c, Decision d) {
    d = drop_lonely(c, drop_stuck(c, drop_blips(c, fill_holes(c, d))));
    if (c.chain_steps <= c.chain_latency) return no_output;
    track_output(c, d != 0);
    ++c.outputs;
    return d;
}

// Decisions gathered before they are written out as samples (keeps the
// state of the chain clear of the output's byte stores).
constexpr size_t decision_block = 256;

// writes the decisions of block[0, count) to out as samples.
inline void write_decisions(const Decision* block, size_t count, unsigned char* out) {
    for (size_t k = 0; k < count; ++k) out[k] = block[k] ? conditioned_burst : conditioned_silence;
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

void conditioner_init(Conditioner& c, int rate) {
    c = Conditioner();
    c.rate = rate > 0 ? rate : raw_assumed_rate;
    const double r = c.rate;
    c.highpass = biquad_highpass(band_low_hz, r);
    c.lowpass = biquad_lowpass(std::min(band_high_hz, band_high_max_fraction * r), r);
    c.box.assign(samples_of(envelope_s, c.rate, 2), 0.0f);
    c.box_scale = 1.0f / static_cast<float>(c.box.size());
    c.holdoff = static_cast<uint32_t>(c.box.size()) + samples_of(ringing_s, c.rate, 1);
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
    delay_init(c.holes, c.hole_max);
    c.even_max = samples_of(even_max_s, c.rate, 2);
    delay_init(c.blips, std::max(c.blip_max, c.even_max + 1));
    delay_init(c.stuck, c.stuck_max);
    c.lonely_max = samples_of(lonely_s, c.rate, 2);
    delay_init(c.lonely, c.stuck_max + c.lonely_max);
    c.lonely_off = c.lonely_max;  // the recording starts in silence
    c.lonely_gap_before = c.lonely_max;
    // the decision for a sample is made this many chain steps after it went in
    const uint32_t group_delay = static_cast<uint32_t>(c.box.size() / 2) + samples_of(filter_delay_s, c.rate, 0);
    c.lag_x.assign(std::max<uint32_t>(group_delay, 1), 0.0f);
    c.lag_y.assign(c.lag_x.size(), 0.0f);
    c.chain_latency = static_cast<uint64_t>(c.hole_max) + c.blips.ring.size() + c.stuck_max + c.lonely.ring.size() + group_delay;

    c.prime.assign(samples_of(prime_s, c.rate, 1), 0.0f);
    c.prime_env.reserve(c.prime.size());
    c.gap_est = gap_guess_s * r;
    c.even_gap = c.gap_est;
    c.period_est = period_guess_s * r;
    c.dropout_min = samples_of(dropout_min_s, c.rate, 1);
}

size_t conditioner_run(Conditioner& c, const float* in, size_t n, unsigned char* out) {
    size_t produced = 0;
    float xs[decision_block];
    Decision ds[decision_block], block[decision_block];
    for (size_t i = 0; i < n;) {
        size_t m = 0;
        for (size_t end = std::min(n, i + decision_block); i < end; ++i)
            if (feed_prime(c, in[i], &xs[m])) ++m;
        decide_block(c, xs, m, ds);
        // each clean-up stage walks the whole block, its state kept at hand
        for (size_t k = 0; k < m; ++k) ds[k] = fill_holes(c, ds[k]);
        for (size_t k = 0; k < m; ++k) ds[k] = drop_blips(c, ds[k]);
        for (size_t k = 0; k < m; ++k) ds[k] = drop_stuck(c, ds[k]);
        for (size_t k = 0; k < m; ++k) ds[k] = drop_lonely(c, ds[k]);
        size_t count = 0;
        for (size_t k = 0; k < m; ++k) {
            if (c.chain_steps - (m - 1 - k) <= c.chain_latency) continue;
            track_output(c, ds[k] != 0);
            ++c.outputs;
            block[count++] = ds[k];
        }
        write_decisions(block, count, out + produced);
        produced += count;
    }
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
    size_t written = 0;
    while (written < max && c.outputs < c.inputs) {
        float x;
        if (!feed_prime(c, c.last_input, &x)) continue;
        Decision d;
        decide_block(c, &x, 1, &d);
        int r = clean_decision(c, d);
        if (r != no_output) out[written++] = r ? conditioned_burst : conditioned_silence;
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
