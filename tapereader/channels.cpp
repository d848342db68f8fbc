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

void channel_chooser_start(ChannelChooser& chooser, int channels, int rate) {
    chooser = ChannelChooser();
    chooser.channels = channels > 0 ? static_cast<size_t>(channels) : 1;
    chooser.block = std::max<size_t>(4, static_cast<size_t>(block_s * rate));
    const size_t n = chooser.channels;
    if (n < 2) return;
    chooser.band.assign(n, choice_band(rate));
    chooser.block_energy.assign(n, 0.0);
    chooser.energy.assign(n, std::vector<double>());
    chooser.product.assign(n * n, 0.0);
    chooser.value.assign(n, 0.0f);
}

void channel_chooser_add(ChannelChooser& chooser, const float* frames, size_t count) {
    const size_t n = chooser.channels;
    if (n < 2 || count == 0) return;
    // every channel through the pulse band, its filter settled on its first value
    if (chooser.count == 0)
        for (size_t c = 0; c < n; ++c) band_filter_settle(chooser.band[c], frames[c]);
    float* v = chooser.value.data();
    double* product = chooser.product.data();
    for (size_t i = 0; i < count; ++i) {
        for (size_t c = 0; c < n; ++c) {
            const float x = frames[i * n + c];
            v[c] = band_filter_step(chooser.band[c], std::isfinite(x) ? x : 0.0f);
        }
        for (size_t a = 0; a < n; ++a) {
            chooser.block_energy[a] += static_cast<double>(v[a]) * v[a];
            for (size_t b = a; b < n; ++b) product[a * n + b] += static_cast<double>(v[a]) * v[b];
        }
        if (++chooser.in_block == chooser.block) {
            for (size_t c = 0; c < n; ++c) {
                chooser.energy[c].push_back(chooser.block_energy[c]);
                chooser.block_energy[c] = 0;
            }
            chooser.in_block = 0;
        }
    }
    chooser.count += count;
}

ChannelMix channel_chooser_finish(ChannelChooser& chooser) {
    const size_t n = chooser.channels;
    ChannelMix mean = channel_mix_by_hand(channel_mix, static_cast<int>(n));
    mean.by_hand = false;
    if (n < 2 || chooser.count < 8 * chooser.block) {
        mean.tape_seen = n < 2;
        return mean;
    }
    // how much each looks like a tape: loud blocks against quiet ones
    std::vector<double> contrast(n, 0.0);
    for (size_t c = 0; c < n; ++c) {
        std::vector<double>& energy = chooser.energy[c];
        const double loud = percentile(energy, 90), quiet = percentile(energy, 10);
        contrast[c] = loud > 0 ? loud / std::max(quiet, loud * 1e-9) : 0;
    }
    const size_t best = static_cast<size_t>(std::max_element(contrast.begin(), contrast.end()) - contrast.begin());
    if (contrast[best] < tape_contrast) {
        mean.tape_seen = false;
        return mean;
    }
    // the others join when they follow it closely, with their sign
    const std::vector<double>& product = chooser.product;
    ChannelMix m;
    m.weight.assign(n, 0.0f);
    const double self = product[best * n + best];
    std::vector<int> sign(n, 0);
    sign[best] = 1;
    int used = 1;
    for (size_t c = 0; c < n; ++c) {
        if (c == best) continue;
        const double cross = product[std::min(c, best) * n + std::max(c, best)];
        const double other = product[c * n + c];
        const double corr = self > 0 && other > 0 ? cross / std::sqrt(self * other) : 0;
        if (std::fabs(corr) >= follows_share) {
            sign[c] = corr > 0 ? 1 : -1;
            ++used;
        }
    }
    for (size_t c = 0; c < n; ++c) m.weight[c] = static_cast<float>(sign[c]) / static_cast<float>(used);
    return m;
}

ChannelMix channel_mix_choose(const float* frames, size_t count, int channels, int rate) {
    ChannelChooser chooser;
    channel_chooser_start(chooser, channels, rate);
    channel_chooser_add(chooser, frames, count);
    return channel_chooser_finish(chooser);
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
