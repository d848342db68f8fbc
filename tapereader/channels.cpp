#include "tapereader/channels.h"

#include <algorithm>
#include <cmath>

#include "tapereader/band_filter.h"

namespace tapereader {

namespace {

// ---- choosing by what the channels carry ----
constexpr double block_s = 1e-3;          // energy blocks: shorter than the gap between bursts
constexpr double tape_contrast = 4.0;     // a tape's loud blocks stand this far above its quiet ones
constexpr double follows_share = 0.5;     // a channel joins when it follows the chosen one this closely
constexpr double pulse_period_s = 300e-6;  // one pulse
constexpr double low_rate_period = 3;      // a pulse under this many samples (8,000 samples/s):
constexpr double low_rate_corner_hz = 3400;  // ... the choice's band passes the pulses' fundamental whole

// returns the band the channels are compared in at rate: the conditioning's
// band, whose low-pass corner at a third of the rate cuts the fundamental of
// pulses that span under 3 samples (to a quarter for 300 us pulses, where
// white noise keeps most of its share), so there its corner lies above the
// pulses (the smoothed shape's bursts then stand above a channel of noise).
BandFilter choice_band(int rate) {
    BandFilter f = band_filter_make(rate);
    if (pulse_period_s * rate < low_rate_period) f.lowpass = biquad_lowpass(low_rate_corner_hz, rate);
    return f;
}

// returns the name of channel k (0 is left, 1 right).
std::string channel_name(size_t k) {
    if (k == 0) return "left";
    if (k == 1) return "right";
    return "channel " + std::to_string(k + 1);
}

// returns the p-th percentile (0..100) of v (reordered).
double percentile(std::vector<double>& v, size_t p) {
    const size_t k = std::min(v.size() - 1, v.size() * p / 100);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

}  // namespace

bool channel_choice_of(const std::string& name, ChannelChoice& choice) {
    if (name == "left") choice = channel_left;
    else if (name == "right") choice = channel_right;
    else if (name == "mix") choice = channel_mix;
    else return false;
    return true;
}

const char* channel_choice_name(ChannelChoice choice) {
    switch (choice) {
    case channel_left: return "left";
    case channel_right: return "right";
    case channel_mix: return "mix";
    case channel_auto: break;
    }
    return "auto";
}

ChannelMix channel_mix_by_hand(ChannelChoice choice, int channels) {
    ChannelMix m;
    const size_t n = channels > 0 ? static_cast<size_t>(channels) : 1;
    m.by_hand = choice != channel_auto;
    m.weight.assign(n, 0.0f);
    if (choice == channel_left || n == 1) {
        m.weight[0] = 1;
    } else if (choice == channel_right) {
        m.weight[1] = 1;
    } else {
        m.weight.assign(n, 1.0f / static_cast<float>(n));
    }
    return m;
}

ChannelMix channel_mix_choose(const float* frames, size_t count, int channels, int rate) {
    ChannelMix mean = channel_mix_by_hand(channel_mix, channels);
    mean.by_hand = false;
    const size_t n = mean.weight.size();
    const size_t block = std::max<size_t>(4, static_cast<size_t>(block_s * rate));
    if (n < 2 || count < 8 * block) {
        mean.tape_seen = n < 2;
        return mean;
    }
    // every channel through the pulse band
    std::vector<std::vector<float>> band(n, std::vector<float>(count));
    for (size_t c = 0; c < n; ++c) {
        BandFilter f = choice_band(rate);
        band_filter_settle(f, frames[c]);
        for (size_t i = 0; i < count; ++i) {
            const float x = frames[i * n + c];
            band[c][i] = band_filter_step(f, std::isfinite(x) ? x : 0.0f);
        }
    }
    // how much each looks like a tape: loud blocks against quiet ones
    std::vector<double> contrast(n, 0.0);
    for (size_t c = 0; c < n; ++c) {
        std::vector<double> energy;
        for (size_t b = 0; b + block <= count; b += block) {
            double e = 0;
            for (size_t i = b; i < b + block; ++i) e += static_cast<double>(band[c][i]) * band[c][i];
            energy.push_back(e);
        }
        const double loud = percentile(energy, 90), quiet = percentile(energy, 10);
        contrast[c] = loud > 0 ? loud / std::max(quiet, loud * 1e-9) : 0;
    }
    const size_t best = static_cast<size_t>(std::max_element(contrast.begin(), contrast.end()) - contrast.begin());
    if (contrast[best] < tape_contrast) {
        mean.tape_seen = false;
        return mean;
    }
    // the others join when they follow it closely, with their sign
    ChannelMix m;
    m.weight.assign(n, 0.0f);
    double self = 0;
    for (size_t i = 0; i < count; ++i) self += static_cast<double>(band[best][i]) * band[best][i];
    std::vector<int> sign(n, 0);
    sign[best] = 1;
    int used = 1;
    for (size_t c = 0; c < n; ++c) {
        if (c == best) continue;
        double cross = 0, other = 0;
        for (size_t i = 0; i < count; ++i) {
            cross += static_cast<double>(band[best][i]) * band[c][i];
            other += static_cast<double>(band[c][i]) * band[c][i];
        }
        const double corr = self > 0 && other > 0 ? cross / std::sqrt(self * other) : 0;
        if (std::fabs(corr) >= follows_share) {
            sign[c] = corr > 0 ? 1 : -1;
            ++used;
        }
    }
    for (size_t c = 0; c < n; ++c) m.weight[c] = static_cast<float>(sign[c]) / static_cast<float>(used);
    return m;
}

void channel_mix_apply(const ChannelMix& mix, const float* frames, size_t count, float* out) {
    const size_t n = mix.weight.size();
    if (n == 1) {
        std::copy(frames, frames + count, out);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        float sum = 0;
        for (size_t c = 0; c < n; ++c) sum += mix.weight[c] * frames[i * n + c];
        out[i] = sum;
    }
}

std::string describe_channel_mix(const ChannelMix& mix) {
    std::vector<size_t> used, inverted;
    for (size_t c = 0; c < mix.weight.size(); ++c) {
        if (mix.weight[c] != 0) used.push_back(c);
        if (mix.weight[c] < 0) inverted.push_back(c);
    }
    std::string names;
    for (size_t k = 0; k < used.size(); ++k)
        names += (k == 0 ? "" : k + 1 == used.size() ? " and " : ", ") + channel_name(used[k]);
    std::string line = "channels: " + names + (used.size() == 1 ? " only" : " mixed");
    for (size_t c : inverted) line += ", " + channel_name(c) + " inverted";
    if (mix.by_hand) {
        line += " (as chosen)";
    } else if (!mix.tape_seen) {
        line += " (no tape seen to choose by)";
    } else if (used.size() < mix.weight.size()) {
        line += mix.weight.size() == 2 ? " (the other carries no tape)" : " (the others carry no tape)";
    }
    return line + "\n";
}

}  // namespace tapereader
