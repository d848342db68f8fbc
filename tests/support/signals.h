// Test support: deterministic synthesisers of ZX81 tape signals in the shapes
// other tools write, and of the degradations a real tape or transfer adds.
// Everything is built from a saved name and P-file bytes with fixed seeds.
#ifndef ZX81_TESTS_SUPPORT_SIGNALS_H
#define ZX81_TESTS_SUPPORT_SIGNALS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zxsig {

// The shapes of tape signal (pulse, silence level, timing) that tools write.
enum Shape {
    square_unipolar,  // 7 samples high, 7 low at 44.1 kHz; silence at the low level
    bipolar_16,       // 16-sample pulse at 44.1 kHz: 4 up, 4 down, 8 at rest
    exact_150us,      // 150 us high, 150 us low around the centre, 1300 us gaps
    sine_7,           // one sine cycle of 7 samples at 22.05 kHz per pulse
    rails,            // levels 0 and 255, silence at 0, no leading silence
    smoothed,         // one-sided raised-cosine humps of 300 us, silence at 0
};

struct ShapeInfo {
    const char* name;
    double period_s;  // one pulse
    double silence;   // level between bursts (full scale -1..1)
    double lead_in_s;
};

// returns the description of shape s.
inline ShapeInfo shape_info(Shape s) {
    switch (s) {
    case square_unipolar: return {"square_unipolar", 14 / 44100.0, -0.85, 0.25};
    case bipolar_16: return {"bipolar_16", 16 / 44100.0, 0.0, 0.25};
    case exact_150us: return {"exact_150us", 300e-6, 0.0, 0.25};
    case sine_7: return {"sine_7", 7 / 22050.0, 0.0, 0.25};
    case smoothed: return {"smoothed", 300e-6, 0.0, 0.25};
    case rails: break;
    }
    return {"rails", 300e-6, -1.0, 0.0};
}

// returns the value of shape s at phase u (0..1) of a pulse.
inline double pulse_value(Shape s, double u) {
    switch (s) {
    case square_unipolar: return u < 0.5 ? 0.85 : -0.85;
    case bipolar_16: return u < 0.25 ? 0.8 : u < 0.5 ? -0.8 : 0.0;
    case exact_150us: return u < 0.5 ? 0.8 : -0.8;
    case sine_7: return 0.8 * std::sin(2 * M_PI * u);
    case smoothed: return 0.8 * 0.5 * (1 - std::cos(2 * M_PI * u));
    case rails: break;
    }
    return u < 0.5 ? 1.0 : -1.0;
}

constexpr double gap_s = 1300e-6;       // silence before every bit
constexpr double lead_out_s = 0.25;     // silence after the last bit
constexpr int oversampling = 8;         // sub-samples averaged into one sample

// returns the tape byte stream: the saved name's ZX81 codes (letters and
// digits only; the last with bit 7 set), then the P-file bytes.
inline std::vector<uint8_t> tape_bytes(const std::string& name, const std::vector<uint8_t>& p) {
    std::vector<uint8_t> out;
    for (char ch : name) {
        if (ch >= '0' && ch <= '9') out.push_back(static_cast<uint8_t>(28 + ch - '0'));
        else if (ch >= 'A' && ch <= 'Z') out.push_back(static_cast<uint8_t>(38 + ch - 'A'));
        else if (ch >= 'a' && ch <= 'z') out.push_back(static_cast<uint8_t>(38 + ch - 'a'));
    }
    if (!out.empty()) out.back() |= 0x80;
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

// returns the bits of bytes, most significant first.
inline std::vector<int> tape_bits(const std::vector<uint8_t>& bytes) {
    std::vector<int> bits;
    for (uint8_t b : bytes)
        for (int m = 128; m; m >>= 1) bits.push_back((b & m) ? 1 : 0);
    return bits;
}

// returns n P-file bytes drawn with a fixed seed.
inline std::vector<uint8_t> program_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(n);
    for (auto& b : p) b = static_cast<uint8_t>(rng() >> 24);
    return p;
}

// Speed of the tape against the recording: a constant error, wow and flutter.
struct Speed {
    double error = 0;           // +0.05: 5 % fast
    double wow = 0, wow_hz = 0.5;
    double flutter = 0, flutter_hz = 8;
};

// returns the tape time reached after t seconds of playback at speed v.
inline double tape_time(const Speed& v, double t) {
    double tau = t;
    if (v.wow != 0) tau -= v.wow / (2 * M_PI * v.wow_hz) * (std::cos(2 * M_PI * v.wow_hz * t) - 1);
    if (v.flutter != 0) tau -= v.flutter / (2 * M_PI * v.flutter_hz) * (std::cos(2 * M_PI * v.flutter_hz * t) - 1);
    return (1 + v.error) * tau;
}

// A recording as float samples (full scale -1..1, 8-bit 128 at 0), with the
// burst samples marked.
struct Recording {
    int rate = 22050;
    std::vector<float> x;
    std::vector<unsigned char> burst;
    double silence = 0;
    size_t data_first = 0, data_end = 0;  // first and after last burst sample
};

// returns the recording of bits in shape s at rate, played at speed v.
inline Recording synthesize(Shape s, const std::vector<int>& bits, int rate, const Speed& v = Speed()) {
    const ShapeInfo info = shape_info(s);
    // the bursts on tape: start time and length
    std::vector<double> start, length;
    double t = info.lead_in_s;
    for (int b : bits) {
        if (!(t == 0 && start.empty())) t += gap_s;
        start.push_back(t);
        length.push_back((b ? 9 : 4) * info.period_s);
        t += length.back();
    }
    const double tape_end = t + lead_out_s;
    Recording r;
    r.rate = rate;
    r.silence = info.silence;
    size_t k = 0;
    for (size_t i = 0;; ++i) {
        double sum = 0;
        bool in_burst = false;
        double tau0 = tape_time(v, static_cast<double>(i) / rate);
        if (tau0 >= tape_end) break;
        for (int j = 0; j < oversampling; ++j) {
            double tau = tape_time(v, (i + (j + 0.5) / oversampling) / rate);
            while (k < start.size() && tau >= start[k] + length[k]) ++k;
            if (k < start.size() && tau >= start[k]) {
                double u = std::fmod((tau - start[k]) / info.period_s, 1.0);
                sum += pulse_value(s, u);
                in_burst = true;
            } else {
                sum += info.silence;
            }
        }
        r.x.push_back(static_cast<float>(sum / oversampling));
        r.burst.push_back(in_burst ? 1 : 0);
        if (in_burst) {
            if (r.data_end == 0) r.data_first = i;
            r.data_end = i + 1;
        }
    }
    return r;
}

// What can happen to a recording on its way from the tape.
enum Kind {
    none, dc, gain, invert, clip, highpass, lowpass, hum, noise, tremolo, worn,
    dips, ac_coupling, sag, dropouts, speed,
    brickwall,     // a steep low-pass at a Hz (four Butterworth sections in a row)
    fades,         // two dips of a seconds to the share b of the level
    differentiate, // the signal's slope instead of the signal (a pick-up without its integrator)
};

struct Degradation {
    const char* name;
    Kind kind;
    double a = 0, b = 0;  // parameters, by kind
    Speed v = Speed();    // for speed: the playback speed
};

// runs a one-pole high-pass (time constant seconds) over x.
inline void ac_couple(std::vector<float>& x, int rate, double seconds) {
    double k = seconds * rate / (seconds * rate + 1), prev_in = x.empty() ? 0 : x[0], prev_out = 0;
    for (auto& s : x) {
        double out = k * (prev_out + s - prev_in);
        prev_in = s;
        prev_out = out;
        s = static_cast<float>(out);
    }
}

// runs a second-order Butterworth filter (high-pass when high) over x.
inline void butterworth(std::vector<float>& x, int rate, double hz, bool high) {
    double w = 2 * M_PI * hz / rate, c = std::cos(w), al = std::sin(w) / std::sqrt(2.0), a0 = 1 + al;
    double b0 = (high ? (1 + c) : (1 - c)) / 2 / a0, b1 = (high ? -(1 + c) : (1 - c)) / a0, b2 = b0;
    double a1 = -2 * c / a0, a2 = (1 - al) / a0, s1 = 0, s2 = 0;
    if (!x.empty()) {  // start settled on the first value
        double y = x[0] * (b0 + b1 + b2) / (1 + a1 + a2);
        s2 = b2 * x[0] - a2 * y;
        s1 = b1 * x[0] - a1 * y + s2;
    }
    for (auto& s : x) {
        double in = s, y = b0 * in + s1;
        s1 = b1 * in - a1 * y + s2;
        s2 = b2 * in - a2 * y;
        s = static_cast<float>(y);
    }
}

// returns the RMS of x over its burst samples (taken from the silence level).
inline double burst_rms(const Recording& r) {
    double sq = 0;
    size_t n = 0;
    for (size_t i = 0; i < r.x.size(); ++i)
        if (r.burst[i]) {
            double d = r.x[i] - r.silence;
            sq += d * d;
            ++n;
        }
    return n ? std::sqrt(sq / n) : 0;
}

// adds white Gaussian noise at snr_db below the burst RMS (fixed seed).
inline void add_noise(Recording& r, double snr_db, uint32_t seed) {
    double sigma = burst_rms(r) / std::pow(10.0, snr_db / 20);
    std::mt19937 rng(seed);
    auto uniform = [&]() { return (rng() + 0.5) / 4294967296.0; };
    for (auto& s : r.x) {
        double g = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
        s = static_cast<float>(s + sigma * g);
    }
}

// multiplies the deviation from the silence level by gain g(i) over [first, end).
template <typename G>
inline void modulate(Recording& r, size_t first, size_t end, G g) {
    for (size_t i = first; i < end && i < r.x.size(); ++i)
        r.x[i] = static_cast<float>(r.silence + g(i) * (r.x[i] - r.silence));
}

// applies d to r (other than speed, which synthesize plays).
inline void degrade(Recording& r, const Degradation& d, uint32_t seed = 7) {
    const int rate = r.rate;
    const size_t span = r.data_end - r.data_first;
    auto dip_at = [&](double where, double seconds, double level) {
        size_t first = r.data_first + static_cast<size_t>(where * span);
        size_t n = static_cast<size_t>(seconds * rate);
        modulate(r, first, first + n, [&](size_t) { return level; });
    };
    switch (d.kind) {
    case none: case speed: break;
    case dc: for (auto& s : r.x) s = static_cast<float>(s + d.a); r.silence += d.a; break;
    case gain: for (auto& s : r.x) s = static_cast<float>(s * d.a); r.silence *= d.a; break;
    case invert: for (auto& s : r.x) s = -s; r.silence = -r.silence; break;
    case clip:
        for (auto& s : r.x) s = static_cast<float>(std::max(-d.b, std::min(d.b, s * d.a)));
        r.silence = std::max(-d.b, std::min(d.b, r.silence * d.a));
        break;
    case highpass: butterworth(r.x, rate, d.a, true); r.silence = 0; break;
    case lowpass: butterworth(r.x, rate, d.a, false); break;
    case hum:
        for (size_t i = 0; i < r.x.size(); ++i) {
            double t = static_cast<double>(i) / rate;
            r.x[i] = static_cast<float>(r.x[i] + d.a * std::sin(2 * M_PI * 50 * t) +
                                        d.a / 4 * std::sin(2 * M_PI * 150 * t + 1));
        }
        break;
    case noise: add_noise(r, d.a, seed); break;
    case tremolo:
        modulate(r, 0, r.x.size(), [&](size_t i) {
            return 1 - d.b / 2 + d.b / 2 * std::cos(2 * M_PI * d.a * i / rate);
        });
        break;
    case worn:  // band limited, quieter, noisy
        butterworth(r.x, rate, 300, true);
        r.silence = 0;
        butterworth(r.x, rate, 3500, false);
        for (auto& s : r.x) s = static_cast<float>(s * 0.3);
        add_noise(r, d.a, seed);
        break;
    case dips:  // d.b dips of d.a seconds to a tenth of the level
        for (int k = 0; k < d.b; ++k) dip_at((k + 0.5) / d.b + 0.013 * k, d.a, 0.1);
        break;
    case dropouts:  // d.b dips of d.a seconds to nothing at all
        for (int k = 0; k < d.b; ++k) dip_at((k + 0.5) / d.b + 0.011 * k, d.a, 0.0);
        break;
    case ac_coupling: ac_couple(r.x, rate, d.a); r.silence = 0; break;
    case brickwall:
        for (int k = 0; k < 4; ++k) butterworth(r.x, rate, d.a, false);
        break;
    case fades:
        for (int k = 0; k < 2; ++k) dip_at((k + 0.5) / 2 + 0.017 * k, d.a, d.b);
        break;
    case differentiate: {
        // scaled so that a 3.3 kHz tone keeps its level
        const double g = rate / (2 * M_PI * 3300.0);
        float prev = r.x.empty() ? 0 : r.x[0];
        for (auto& s : r.x) {
            const float now = s;
            s = static_cast<float>(g * (now - prev));
            prev = now;
        }
        r.silence = 0;
        break;
    }
    case sag:  // every d.a seconds the level sinks to d.b and comes back, over 0.5 s
        modulate(r, 0, r.x.size(), [&](size_t i) {
            double t = std::fmod(static_cast<double>(i) / rate, d.a) - (d.a - 0.5);
            if (t < 0) return 1.0;
            return 1 - (1 - d.b) * 0.5 * (1 - std::cos(2 * M_PI * t / 0.5));
        });
        break;
    }
}

// returns the 8-bit samples of r (128 at 0, clipped to 0..255).
inline std::string to_raw(const Recording& r) {
    std::string out(r.x.size(), '\0');
    for (size_t i = 0; i < r.x.size(); ++i) {
        double v = std::floor(128.0 + 128.0 * r.x[i] + 0.5);
        out[i] = static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v));
    }
    return out;
}

// returns r as a 16-bit mono PCM WAV file.
inline std::string to_wav16(const Recording& r) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint32_t data = static_cast<uint32_t>(r.x.size() * 2);
    std::string w = "RIFF";
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    le(w, 16, 4); le(w, 1, 2); le(w, 1, 2);
    le(w, static_cast<uint32_t>(r.rate), 4); le(w, static_cast<uint32_t>(r.rate) * 2, 4);
    le(w, 2, 2); le(w, 16, 2);
    w += "data";
    le(w, data, 4);
    for (float s : r.x) {
        double v = std::floor(32768.0 * s + 0.5);
        int q = v < -32768 ? -32768 : v > 32767 ? 32767 : static_cast<int>(v);
        le(w, static_cast<uint32_t>(q) & 0xFFFF, 2);
    }
    return w;
}

// The degradations of the robustness table, by name.
inline std::vector<Degradation> all_degradations() {
    Speed fast, slow, wow, flutter;
    fast.error = 0.05;
    slow.error = -0.05;
    wow.wow = 0.02;
    flutter.flutter = 0.01;
    return {
        {"clean", none},
        {"dc_plus_25", dc, 0.5},
        {"dc_minus_25", dc, -0.5},
        {"level_30", gain, 0.3},
        {"level_10", gain, 0.1},
        {"inverted", invert},
        {"clipped", clip, 2.5, 0.9},
        {"highpass_300", highpass, 300},
        {"lowpass_4k", lowpass, 4000},
        {"hum_50", hum, 0.2},
        {"noise_20db", noise, 20},
        {"noise_12db", noise, 12},
        {"noise_6db", noise, 6},
        {"speed_plus_5", speed, 0, 0, fast},
        {"speed_minus_5", speed, 0, 0, slow},
        {"wow_2", speed, 0, 0, wow},
        {"tremolo_3hz", tremolo, 3, 0.5},
        {"worn_tape", worn, 16},
        {"dips_2ms", dips, 0.002, 4},
        {"dips_15ms", dips, 0.015, 2},
        {"flutter_8hz", speed, 0, 0, flutter},
        {"ac_1ms", ac_coupling, 0.001},
        {"ac_0_2ms", ac_coupling, 0.0002},
        {"sag_30", sag, 2.0, 0.3},
    };
}

// The harder degradations, at several depths: deeper noise, steep low-pass
// filters, AC coupling at 300 Hz, dropouts to 5 %, more wow and flutter,
// a deeper sag, a differentiated signal, and a 16-bit recording at -45 dBFS.
inline std::vector<Degradation> hard_degradations() {
    Speed wow, flutter, fast, slow;
    wow.wow = 0.03;
    flutter.flutter = 0.02;
    fast.error = 0.03;
    slow.error = -0.03;
    return {
        {"noise_9db", noise, 9},
        {"noise_3db", noise, 3},
        {"lowpass_3k5_steep", brickwall, 3500},
        {"lowpass_3k_steep", brickwall, 3000},
        {"ac_300hz", ac_coupling, 1 / (2 * M_PI * 300)},
        {"fade_5pct_5ms", fades, 0.005, 0.05},
        {"fade_5pct_15ms", fades, 0.015, 0.05},
        {"speed_plus_3", speed, 0, 0, fast},
        {"speed_minus_3", speed, 0, 0, slow},
        {"wow_3", speed, 0, 0, wow},
        {"flutter_2", speed, 0, 0, flutter},
        {"sag_10", sag, 2.0, 0.1},
        {"differentiated", differentiate},
        {"level_minus_45db", gain, 0.0056},
    };
}

// returns r as a 16-bit stereo PCM WAV file whose right channel is right (of the same length).
inline std::string to_wav16_stereo(const Recording& r, const std::vector<float>& right) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto q16 = [](float s) {
        double v = std::floor(32768.0 * s + 0.5);
        return v < -32768 ? -32768 : v > 32767 ? 32767 : static_cast<int>(v);
    };
    const uint32_t data = static_cast<uint32_t>(r.x.size() * 4);
    std::string w = "RIFF";
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    le(w, 16, 4); le(w, 1, 2); le(w, 2, 2);
    le(w, static_cast<uint32_t>(r.rate), 4); le(w, static_cast<uint32_t>(r.rate) * 4, 4);
    le(w, 4, 2); le(w, 16, 2);
    w += "data";
    le(w, data, 4);
    for (size_t i = 0; i < r.x.size(); ++i) {
        le(w, static_cast<uint32_t>(q16(r.x[i])) & 0xFFFF, 2);
        le(w, static_cast<uint32_t>(q16(i < right.size() ? right[i] : 0.0f)) & 0xFFFF, 2);
    }
    return w;
}

// The sample formats to_wav writes.
enum WavCoding { wav_pcm16, wav_pcm24, wav_float };

// returns a WAV file at rate whose channels are the given ones (each as long
// as the first), in 16- or 24-bit PCM or in 32-bit float.
inline std::string to_wav(int rate, const std::vector<std::vector<float>>& channels, WavCoding coding) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint32_t bytes = coding == wav_pcm16 ? 2 : coding == wav_pcm24 ? 3 : 4;
    const uint32_t count = static_cast<uint32_t>(channels.size());
    const uint32_t frames = static_cast<uint32_t>(channels[0].size());
    const uint32_t data = frames * count * bytes;
    std::string w = "RIFF";
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    le(w, 16, 4); le(w, coding == wav_float ? 3 : 1, 2); le(w, count, 2);
    le(w, static_cast<uint32_t>(rate), 4); le(w, static_cast<uint32_t>(rate) * count * bytes, 4);
    le(w, count * bytes, 2); le(w, 8 * bytes, 2);
    w += "data";
    le(w, data, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        for (const std::vector<float>& c : channels) {
            const float s = c[i];
            if (coding == wav_float) {
                uint32_t u;
                std::memcpy(&u, &s, 4);
                le(w, u, 4);
                continue;
            }
            const double full = coding == wav_pcm16 ? 32768.0 : 8388608.0;
            const double v = std::floor(full * s + 0.5);
            const double q = v < -full ? -full : v > full - 1 ? full - 1 : v;
            le(w, static_cast<uint32_t>(static_cast<int32_t>(q)), static_cast<int>(bytes));
        }
    }
    return w;
}

// returns n samples of white Gaussian noise of RMS sigma (fixed seed).
inline std::vector<float> noise_only(size_t n, double sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    auto uniform = [&]() { return (rng() + 0.5) / 4294967296.0; };
    std::vector<float> x(n);
    for (auto& s : x) s = static_cast<float>(sigma * std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()));
    return x;
}

// returns the recording of name + p in shape s at rate with d applied.
inline Recording make_recording(Shape s, int rate, const Degradation& d, const std::string& name,
                                const std::vector<uint8_t>& p) {
    Recording r = synthesize(s, tape_bits(tape_bytes(name, p)), rate, d.kind == speed ? d.v : Speed());
    degrade(r, d);
    return r;
}

}  // namespace zxsig

#endif
