#include "tapereader/burst_detector.h"

#include <algorithm>
#include <cmath>

#include "tapereader/signal_timing.h"

namespace tapereader {

namespace {

// ---- timing (seconds) ----
constexpr double pulse_period_s = 300e-6;            // one pulse: about 150 us high, 150 us low
constexpr double envelope_s = 1.0 * pulse_period_s;  // the envelope averages one pulse
constexpr double filter_delay_s = 100e-6;  // about the band filter's delay at the pulse frequency
constexpr double ringing_s = 200e-6;       // the band filter rings this long after a burst edge
constexpr double noise_fall_s = 2e-3;      // noise level follows a falling envelope in silence
constexpr double noise_rise_s = 20e-3;     // ... and a rising one, more slowly
constexpr double noise_rise_early_s = 10e-3;  // ... at 11,025 samples/s, twice as fast until
constexpr double noise_early_bursts_s = 200e-3;  // ... the signal level has seen this much of bursts
constexpr double signal_attack_s = 1e-3;   // signal level follows a rising envelope in a burst
constexpr double signal_release_s = 5e-3;  // ... and a falling one
constexpr double quiet_after_s = 1.8e-3;   // silence longer than a gap: the signal level sinks
constexpr double quiet_sink_s = 1e-3;      // ... this fast, so that a weaker signal is seen
constexpr double stuck_after_s = 4e-3;     // a burst longer than any bit: the noise level rises towards a part of the envelope
constexpr double stuck_rise_s = 2e-3;      // ... this fast
constexpr double signal_known_s = 5e-3;    // the signal level is known after this much of bursts
constexpr double threshold_known_low_s = 100e-3;  // ... and at 11,025 samples/s the search trusts the threshold after this much
constexpr double floor_lowered_s = 300e-6; // ... and may lower the floor after this much (a pulse)
constexpr double low_rate_period = 3;       // a pulse under this many samples: the band's tail is long,
                                            // and the envelope of noise spreads wide
constexpr double tail_rate_period = 3.5;    // a pulse under this many samples (8,000 and 11,025): a burst ends higher
constexpr double silence_mean_s = 100e-3;   // the mean of the silences follows the envelope this slowly

// where a pulse spans under 3 samples, the search's input fills holes in a burst:
constexpr size_t fill_half = 4;     // a value with envelope this close on both sides (holes up to 7 samples)
constexpr size_t fill_tone_lag = fill_half - 1;  // the tone envelope this many values back is aligned with it
constexpr float fill_tone_gain = 1.1f;  // a hole is raised at most to the tone envelope scaled a tenth above the
                                        // band's share of the pulses (the band's envelope stands higher at a
                                        // burst's edges than in its body: at the share alone a hole filled on a
                                        // worn tape often stayed under the search's level; higher, the gaps of
                                        // a resampled recording in louder noise fill)
constexpr size_t fill_top_span = 8;  // the tone envelope's highest is taken over this many of its last values
constexpr float fill_train = 0.75f;  // a hole lies in a train where the tone envelope keeps this share of its
                                     // highest over them (between two bits a resampler's ringing keeps up to
                                     // about 0.65 of it, so close to a burst's edge: the middle of a gap, under 0.3)

}  // namespace

void burst_detector_init(BurstDetector& d, int rate, size_t block) {
    d = BurstDetector();
    d.band = band_filter_make(rate);
    d.box_len = samples_of(envelope_s, rate, 2);
    // where a pulse spans under 3.5 samples the band's lowered low-pass corner
    // lies close to the pulses, and the envelope's tail fills much of the short
    // gaps (about 8 samples at 8,000 and 11,025 samples/s): a burst ends a little higher
    if (pulse_period_s * rate < tail_rate_period) d.signal_share = signal_factor_low;
    if (pulse_period_s * rate < low_rate_period) {
        // the envelope over 2 samples of noise alone dips to nothing and peaks
        // at many times its mean, so the noise level, quick to fall, follows
        // its troughs (about a quarter of its mean): the start is a clear
        // signal only further above its quiet part, and a burst stands above
        // the silences' mean as well, so that hiss in a lead-in or lead-out is no bit
        d.clear_ratio = clear_signal_ratio_low;
        d.silence_mean_inside = true;
    }
    if (pulse_period_s * rate < tail_rate_period) {
        // under 3.5 samples (11,025 too) the silences' mean holds in a long
        // silence: there the signal level sinks to the noise level, and hiss
        // in a lead-out (clipped at a rail, say) passes 4 times its troughs
        d.silence_factor = silence_mean_factor;
        d.silence_mean_rate = follower_rate(silence_mean_s, rate);
    }
    d.box.assign(d.box_len + block, 0.0f);
    d.box_scale = 1.0f / static_cast<float>(d.box_len);
    LevelRates& r = d.rates;
    r.holdoff = static_cast<uint32_t>(d.box_len) + samples_of(ringing_s, rate, 1);
    r.noise_fall = follower_rate(noise_fall_s, rate);
    r.noise_rise = follower_rate(noise_rise_s, rate);
    r.noise_rise_early = r.noise_rise;
    if (pulse_period_s * rate >= low_rate_period && pulse_period_s * rate < tail_rate_period) {
        // where a pulse spans 3 to 3.5 samples the noise level, starting from
        // the lead-in's, reaches the noise of the data's gaps sooner (white
        // noise 12 dB down: its first bits no longer cut short or run long)
        r.noise_rise_early = follower_rate(noise_rise_early_s, rate);
        r.early_until = samples_of(noise_early_bursts_s, rate, 1);
    }
    r.signal_attack = follower_rate(signal_attack_s, rate);
    r.signal_release = follower_rate(signal_release_s, rate);
    r.stuck_rise = follower_rate(stuck_rise_s, rate);
    r.stuck_after = samples_of(stuck_after_s, rate, 1);
    r.quiet_after = samples_of(quiet_after_s, rate, 1);
    r.signal_sink = follower_rate(quiet_sink_s, rate);
    d.levels.noise = noise_floor;
    d.levels.threshold = detection_threshold(d.levels.noise, d.levels.signal, d.signal_share);
    // the decision for a sample is made this many samples after it went in
    d.delay = static_cast<uint32_t>(d.box_len / 2) + samples_of(filter_delay_s, rate, 0);
    d.lag_len = std::max<uint32_t>(d.delay, 1);
    d.lag_x.assign(d.lag_len + block, 0.0f);
    d.lag_y.assign(d.lag_len + block, 0.0f);
}

void burst_detector_use_search(BurstDetector& d, int rate, size_t block) {
    d.search_on = true;
    if (pulse_period_s * rate < low_rate_period) {
        // the rectified band has holes of a sample or two inside a burst
        // (the pulses' fundamental lies above its low-pass corner and beats
        // with the alias of their third harmonic), which noise or a fade
        // widens to several: the tone envelope, which
        // follows the train of pulses, fills them for the search, scaled to
        // the share of the pulses the band keeps; the search's input comes
        // fill_half values later, centred on the holes
        d.fill = true;
        d.tone = tone_envelope_make(rate);
        d.fill_scale = fill_tone_gain * static_cast<float>(band_filter_pulse_share(rate));
        d.tone_block.assign(block, 0.0f);
        d.delay += static_cast<uint32_t>(fill_half);
    }
    d.settled_after = samples_of(signal_known_s, rate, 1);
    d.trusted_after = d.settled_after;
    // where a pulse spans 3 to 3.5 samples the noise level takes some 100 ms of
    // data to rise to the ringing a steep low-pass leaves in the gaps, and a
    // threshold below it lets the first bursts run on into that ringing
    const double period = pulse_period_s * rate;
    if (period >= low_rate_period && period < tail_rate_period)
        d.trusted_after = std::max<uint64_t>(d.settled_after, samples_of(threshold_known_low_s, rate, 1));
    d.floor_after = samples_of(floor_lowered_s, rate, 1);
    burst_search_init(d.search, rate);
    // the search scores the samples after its first half window a decimated sample at a time
    d.level_every = static_cast<uint32_t>(d.search.decimation - 1);
    d.level_in = static_cast<uint32_t>(d.search.half) + d.level_every;
    d.block_e.assign(block, 0.0f);
    d.block_threshold.assign(block, 0.0f);
    d.block_floor.assign(block, 0.0f);
}

void burst_detector_set_floor(BurstDetector& d, float floor, float least) {
    d.floor = floor;
    d.floor_least = std::min(least, floor);
    d.floor_start = floor;
    d.levels.noise = floor;
    d.levels.threshold = detection_threshold(d.levels.noise, d.levels.signal, d.signal_share);
}

void burst_detector_prime(BurstDetector& d, const float* x, size_t count) {
    BandFilter band = d.band;
    band_filter_settle(band, x[0]);
    std::vector<float> e;
    e.reserve(count);
    double sum = 0;
    std::vector<float> box(d.box_len, 0.0f);
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        float a = std::fabs(band_filter_step(band, x[i]));
        sum += a - box[pos];
        box[pos] = a;
        if (++pos == box.size()) pos = 0;
        if (i >= d.rates.holdoff) e.push_back(static_cast<float>(sum) * d.box_scale);
    }
    if (e.empty()) return;
    auto percentile = [&](size_t p) {
        size_t k = std::min(e.size() - 1, e.size() * p / 100);
        std::nth_element(e.begin(), e.begin() + static_cast<long>(k), e.end());
        return e[k];
    };
    // a start that never reaches the floor (the silence of a quiet recording,
    // no clicks) takes the lowest floor until a burst has set the signal level
    const float peak = *std::max_element(e.begin(), e.end());
    const float floor = peak < d.floor ? d.floor_least : d.floor;
    d.floor_start = floor;
    float p10 = percentile(10), p50 = percentile(50), p90 = percentile(90);
    BurstLevels& l = d.levels;
    if (p90 > d.clear_ratio * std::max(p10, floor)) {
        l.noise = std::max(p10, floor);
        l.signal = p90;
    } else {
        l.noise = std::max(p50, floor);
        l.signal = 0;
    }
    l.threshold = detection_threshold(l.noise, l.signal, d.signal_share);
}

void burst_detector_start(BurstDetector& d, float first) {
    std::fill(d.lag_x.begin(), d.lag_x.begin() + static_cast<long>(d.lag_len), first);
    band_filter_settle(d.band, first);
    if (d.fill) tone_envelope_settle(d.tone, first);
}

namespace {

// the detector's loop over x[0, n): with Stats, the sums of the -m line are
// kept; with Search, the search's inputs go to search_e, search_threshold and
// search_floor [0, n) (the threshold and the floor only at the samples the
// search scores) and the hysteresis's own decisions are not kept (the
// search's replace them); with Least, a burst stands above the silences'
// mean (silence_factor above 0).
template <bool Stats, bool Search, bool Fill, bool Least>
void detector_loop(BurstDetector& d, const float* x, size_t n, Runs& runs, float* const search_e,
                   float* const search_threshold, float* const search_floor) {
    // the state is worked on in locals and stored back at the end; the box and
    // the lag are straight arrays whose first entries carry the last block's end
    BandFilter band = d.band;
    BurstLevels lv = d.levels;
    DetectorStats st = d.stats;
    const LevelRates rt = d.rates;
    float* const box = d.box.data();  // box[i] leaves the box as box[i + box_len] enters
    const size_t box_len = d.box_len;
    double box_sum = d.box_sum;
    float* const lag_x = d.lag_x.data();
    float* const lag_y = d.lag_y.data();
    const size_t lag_len = d.lag_len;
    bool on = d.on;
    // (counted in 64 bits here, where it cannot wrap: kept at most UINT32_MAX)
    uint64_t since_edge = d.since_edge;
    const float box_scale = d.box_scale;
    const float floor = d.floor, floor_least = d.floor_least, floor_start = d.floor_start;
    const float signal_share = d.signal_share;
    const float silence_factor = d.silence_factor, silence_mean_rate = d.silence_mean_rate;
    const bool silence_mean_inside = d.silence_mean_inside;
    float silence_mean = d.silence_mean;
    float signal_high = d.signal_high;
    const uint64_t settled_after = d.settled_after, floor_after = d.floor_after, trusted_after = d.trusted_after;
    // a known signal level: the floor never raises the threshold above its
    // share of the loudest bursts (a quiet recording, a band that cuts the
    // pulses), however far the level sinks in a silence; it moves only with
    // the signal level in a burst
    const auto floor_of = [&](uint64_t signal_count, float high) {
        return signal_count > floor_after ? std::max(floor_least, std::min(floor, high * (signal_factor / noise_factor)))
                                          : floor_start;
    };
    float floor_now = floor_of(st.signal_count, signal_high);
    size_t run_start = 0;
    uint32_t level_in = d.level_in;
    const uint32_t level_every = d.level_every;
    // (the fill's rings in locals, which the stores of the search's inputs cannot touch)
    std::array<float, BurstDetector::fill_span> fill_ring = d.fill_ring, tone_ring = d.tone_ring;
    uint64_t fill_at = d.fill_at;
    // the tone envelope of the block, scaled to the band's share of the pulses
    float* const tone_block = d.tone_block.data();
    if (Fill) tone_envelope_run(d.tone, x, n, d.fill_scale, tone_block);

    for (size_t i = 0; i < n; ++i) {
        const float xi = x[i];
        const float y = band_filter_step(band, xi);
        const float a = std::fabs(y);
        box_sum += a - box[i];
        box[i + box_len] = a;
        const float e = static_cast<float>(box_sum) * box_scale;
        // the statistics take the samples the envelope describes now
        float xl = 0, yl = 0;
        if (Stats) {
            xl = lag_x[i];
            yl = lag_y[i];
            lag_x[i + lag_len] = xi;
            lag_y[i + lag_len] = y;
        }

        const bool was_on = on;
        on = on ? !(e < lv.threshold * release_factor) : e >= lv.threshold;
        if (on != was_on) {
            if (!Search) runs_append(runs, 0, was_on, i - run_start);
            run_start = i;
            since_edge = 0;
        }
        ++since_edge;
        const bool settled = since_edge > rt.holdoff;
        if (on) {
            if (settled) {
                // the rate is chosen, then the one step taken (the same arithmetic
                // as either way's own): no branch on the envelope, a short chain
                const float rate = e > lv.signal ? rt.signal_attack : rt.signal_release;
                lv.signal = lv.signal + rate * (e - lv.signal);
                // (the floor moves only with the highest signal level, and once the count passes floor_after)
                const bool higher = lv.signal > signal_high;
                if (higher) signal_high = lv.signal;
                if (Stats) st.signal_sq += static_cast<double>(yl) * yl;
                ++st.signal_count;
                if (higher || st.signal_count == floor_after + 1) floor_now = floor_of(st.signal_count, signal_high);
            }
            if (since_edge > rt.stuck_after) lv.noise += rt.stuck_rise * (e * stuck_share - lv.noise);
        } else if (settled) {
            const float rise_rate = st.signal_count < rt.early_until ? rt.noise_rise_early : rt.noise_rise;
            const float rate = e < lv.noise ? rt.noise_fall : rise_rate;
            lv.noise = lv.noise + rate * (e - lv.noise);
            if (since_edge > rt.quiet_after) lv.signal += rt.signal_sink * (lv.noise - lv.signal);
            if (Stats) {
                st.silence_sum += xl;
                st.silence_sq += static_cast<double>(yl) * yl;
                ++st.silence_count;
            }
        }
        if (lv.noise < floor_now) lv.noise = floor_now;
        lv.threshold = detection_threshold(lv.noise, lv.signal, signal_share);
        // (a pulse under 3.5 samples) at least a share above the silences' mean: under 3
        // everywhere, else in a long silence only
        float least = 0;
        if (Least) {
            if (!on && settled) silence_mean += silence_mean_rate * (e - silence_mean);
            if (silence_mean_inside || (!on && since_edge > rt.quiet_after)) least = silence_factor * silence_mean;
            lv.threshold = std::max(lv.threshold, least);
        }
        if (Search) {
            if (Fill) {
                // the envelope fill_half values back, raised in a hole (the
                // envelope high within fill_half values on both sides, the
                // tone envelope inside a train) to the lower of the tone
                // envelope and the envelope on either side
                const uint64_t k = fill_at++;
                constexpr size_t mask = BurstDetector::fill_span - 1;
                fill_ring[k & mask] = e;
                tone_ring[k & mask] = tone_block[i];
                float before = 0, after = 0, tone_top = 0;
                for (size_t j = 0; j < fill_half; ++j) after = std::max(after, fill_ring[(k - j) & mask]);
                for (size_t j = fill_half + 1; j <= 2 * fill_half; ++j)
                    before = std::max(before, fill_ring[(k - j) & mask]);
                for (size_t j = 0; j < fill_top_span; ++j) tone_top = std::max(tone_top, tone_ring[(k - j) & mask]);
                const float centre = fill_ring[(k - fill_half) & mask];
                const float t = tone_ring[(k - fill_tone_lag) & mask];
                search_e[i] = t >= fill_train * tone_top ? std::max(centre, std::min(t, std::min(before, after)))
                                                         : centre;
            } else {
                search_e[i] = e;
            }
            // the search reads the threshold and the floor only at the last
            // sample of each of its decimated samples
            const bool scored = level_in == 0;
            level_in = scored ? level_every : level_in - 1;
            if (!scored) continue;
            // until the signal level is known, the threshold is marked (negative) as not yet trusted
            // (and, where a pulse spans at least 3 samples, the search's least
            // level is then 3 times the noise, not 4: the train of data it
            // finds sets the level it goes on with; below that the envelope of
            // hiss spreads too wide)
            const bool unsettled = st.signal_count <= settled_after;
            const bool early = unsettled && !silence_mean_inside;
            // (at 11,025 samples/s the threshold stays so marked for longer)
            search_threshold[i] = !unsettled ? (st.signal_count <= trusted_after ? -lv.threshold : lv.threshold)
                                  : early    ? -std::min(lv.threshold, lv.noise * noise_factor_early)
                                             : -lv.threshold;
            // inside the data the floor is at most the threshold (a noise level
            // raised by a long burst must not hide the bits); in a long silence it is 4 times the noise
            const float alone = std::max(lv.noise * (early ? noise_factor_early : noise_factor_alone), least);
            search_floor[i] = !on && since_edge > rt.quiet_after ? alone : std::min(alone, lv.threshold);
        }
    }
    if (!Search) runs_append(runs, 0, on, n - run_start);
    std::copy(box + n, box + n + box_len, box);
    if (Stats) {
        std::copy(lag_x + n, lag_x + n + lag_len, lag_x);
        std::copy(lag_y + n, lag_y + n + lag_len, lag_y);
    }

    d.band = band;
    d.levels = lv;
    d.stats = st;
    d.box_sum = box_sum;
    d.on = on;
    d.since_edge = static_cast<uint32_t>(std::min<uint64_t>(since_edge, UINT32_MAX));
    d.signal_high = signal_high;
    d.silence_mean = silence_mean;
    d.level_in = level_in;
    d.fill_ring = fill_ring;
    d.tone_ring = tone_ring;
    d.fill_at = fill_at;
}

// detector_loop with Least chosen by d.
template <bool Stats, bool Search, bool Fill>
void detector_loop(BurstDetector& d, const float* x, size_t n, Runs& runs, float* const search_e,
                   float* const search_threshold, float* const search_floor) {
    if (d.silence_factor > 0)
        detector_loop<Stats, Search, Fill, true>(d, x, n, runs, search_e, search_threshold, search_floor);
    else
        detector_loop<Stats, Search, Fill, false>(d, x, n, runs, search_e, search_threshold, search_floor);
}

}  // namespace

void burst_detector_run(BurstDetector& d, const float* x, size_t n, Runs& runs) {
    if (d.search_on) {
        // the hysteresis still sets the levels; the decisions are the search's
        burst_detector_measure(d, x, n, d.block_e.data(), d.block_threshold.data(), d.block_floor.data());
        burst_detector_search(d.search, d.block_e.data(), d.block_threshold.data(), d.block_floor.data(), n, runs);
    } else if (d.keep_stats) {
        detector_loop<true, false, false>(d, x, n, runs, nullptr, nullptr, nullptr);
    } else {
        detector_loop<false, false, false>(d, x, n, runs, nullptr, nullptr, nullptr);
    }
}

void burst_detector_measure(BurstDetector& d, const float* x, size_t n, float* e, float* threshold, float* floor) {
    Runs none;  // with the search on, the loop keeps no decisions of its own
    if (d.fill) {
        if (d.keep_stats) detector_loop<true, true, true>(d, x, n, none, e, threshold, floor);
        else detector_loop<false, true, true>(d, x, n, none, e, threshold, floor);
    } else {
        if (d.keep_stats) detector_loop<true, true, false>(d, x, n, none, e, threshold, floor);
        else detector_loop<false, true, false>(d, x, n, none, e, threshold, floor);
    }
}

void burst_detector_search(BurstSearch& s, const float* e, const float* threshold, const float* floor, size_t n,
                           Runs& runs) {
    const size_t first_run = runs.size();
    burst_search_push(s, e, threshold, floor, n);
    burst_search_pop(s, n, [&](Decision v, uint64_t count) { runs_append(runs, first_run, v, count); });
}

}  // namespace tapereader
