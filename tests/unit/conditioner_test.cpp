// The conditioner turns every synthetic tape signal shape and degradation into
// clean bursts that carry the right bits, one output per input, and reports lost signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/signals.h"
#include "tapereader/conditioner.h"

using namespace tapereader;

namespace {

const std::vector<uint8_t> program = zxsig::program_bytes(40, 11);

// returns the conditioned samples of r, fed in pieces of step samples.
std::string condition(const zxsig::Recording& r, size_t step, Conditioner& c) {
    conditioner_init(c, r.rate);
    std::string out(r.x.size(), '\0');
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
    size_t got = 0;
    for (size_t i = 0; i < r.x.size(); i += step)
        got += conditioner_run(c, r.x.data() + i, std::min(step, r.x.size() - i), o + got);
    got += conditioner_finish(c, o + got, out.size() - got);
    EXPECT_EQ(got, r.x.size());
    EXPECT_EQ(conditioner_pending(c), 0u);
    return out;
}

// returns the bits read from the burst lengths of conditioned samples: a burst
// shorter than split_s is a '0', a longer one a '1'.
std::vector<int> burst_bits(const std::string& s, int rate) {
    const double split_s = 2.3e-3;
    std::vector<int> bits;
    size_t run = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        bool on = i < s.size() && static_cast<unsigned char>(s[i]) == conditioned_burst;
        if (on) {
            ++run;
        } else if (run) {
            bits.push_back(run > split_s * rate ? 1 : 0);
            run = 0;
        }
    }
    return bits;
}

}  // namespace

TEST(DetectionThreshold, Table) {
    struct Row { const char* name; float noise, signal, share, want; };
    const Row rows[] = {
        {"no_signal_yet", 0.004f, 0.0f, 0.07f, 0.016f},          // 4 x noise
        {"signal_not_clear", 0.02f, 0.06f, 0.07f, 0.08f},        // 4 x noise
        {"clean_loud", 0.004f, 0.5f, 0.07f, 0.035f},             // 7 % of the signal
        {"clean_loud_low_rate", 0.004f, 0.5f, 0.078f, 0.039f},   // the share given
        {"noisy", 0.17f, 0.57f, 0.07f, 0.37f},                   // half way between
        {"fairly_noisy", 0.05f, 0.5f, 0.07f, 0.25f},             // 5 x noise
    };
    for (const Row& r : rows)
        EXPECT_NEAR(detection_threshold(r.noise, r.signal, r.share), r.want, 1e-6) << r.name;
}

TEST(BitsSwallowed, Table) {
    struct Row { const char* name; double silence, gap, period; int32_t want; };
    const Row rows[] = {
        {"one_zero_bit", 80, 25, 70, 1},
        {"fifteen_ms", 330, 25, 73, 4},
        {"shorter_than_a_bit_still_one", 40, 25, 73, 1},
        {"no_period", 500, 25, 0, 1},
    };
    for (const Row& r : rows) EXPECT_EQ(bits_swallowed(r.silence, r.gap, r.period), r.want) << r.name;
}

TEST(ConditionerLines, Formats) {
    Dropout d;
    d.start = 33075;
    d.length = 331;
    d.bits = 4;
    EXPECT_EQ(format_dropout(d, 22050),
              "*** warning *** signal lost at 1.500 s for 15.0 ms: about 4 bits may be missing\n");
    d.bits = 1;
    EXPECT_EQ(format_dropout(d, 22050),
              "*** warning *** signal lost at 1.500 s for 15.0 ms: about 1 bit may be missing\n");
    ConditionerLevels l;
    l.silence = 20.04;
    l.signal = 96.26;
    l.noise = 1.5;
    EXPECT_EQ(format_levels(l, 44100),
              "conditioning at 44100 samples/s: silence level 20.0, signal level 96.3, noise level 1.5\n");
}

TEST(Biquad, SettledFiltersStayAtRest) {
    Biquad hp = biquad_highpass(1500, 22050), lp = biquad_lowpass(5000, 22050);
    biquad_settle(hp, -0.85f);
    biquad_settle(lp, -0.85f);
    for (int i = 0; i < 100; ++i) {
        EXPECT_NEAR(biquad_step(hp, -0.85f), 0.0f, 1e-5);
        EXPECT_NEAR(biquad_step(lp, -0.85f), -0.85f, 1e-5);
    }
}

TEST(Biquad, TheBandStepGivesTheSectionsOwnValues) {
    // the band's step takes b2 x as b0 x: every section made here has b2 = b0,
    // so it gives the same floats as the sections' own step, to the bit
    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0, 23456.0}) {
        for (const Biquad& f : {biquad_highpass(1500, rate), biquad_lowpass(std::min(5000.0, rate / 3), rate)}) {
            uint32_t b0 = 0, b2 = 0;
            std::memcpy(&b0, &f.b0, sizeof b0);
            std::memcpy(&b2, &f.b2, sizeof b2);
            EXPECT_EQ(b0, b2) << rate;
        }
        BandFilter even = band_filter_make(rate);
        BandFilter plain = even;
        uint32_t x = 12345;
        for (int i = 0; i < 20000; ++i) {
            x = x * 1664525u + 1013904223u;
            // a pulse train with noise, and stretches of digital silence the sections ring down in
            const float v = (i / 3000) % 2 ? 0.0f : ((i / 7) % 2 ? 0.6f : -0.6f) + static_cast<float>(x >> 8) * 1e-8f;
            const float a = band_filter_step(even, v);
            const float b = biquad_step(plain.lowpass, biquad_step(plain.highpass, v));
            uint32_t ua = 0, ub = 0;
            std::memcpy(&ua, &a, sizeof ua);
            std::memcpy(&ub, &b, sizeof ub);
            ASSERT_EQ(ua, ub) << rate << " at " << i;
        }
    }
}

TEST(Conditioner, OneOutputPerInputWhateverThePieces) {
    const zxsig::Degradation clean{"clean", zxsig::none};
    zxsig::Recording r = zxsig::make_recording(zxsig::sine_7, 22050, clean, "T", program);
    Conditioner c;
    const std::string whole = condition(r, r.x.size(), c);
    for (size_t step : {1, 7, 4096, 100000}) EXPECT_EQ(condition(r, step, c), whole) << step;
    // a recording shorter than the conditioner's look-ahead
    r.x.resize(300);
    r.burst.resize(300);
    condition(r, 64, c);
    r.x.clear();
    EXPECT_EQ(condition(r, 1, c), "");
}

TEST(Conditioner, BurstsCarryTheBits) {
    // shapes and degradations whose every burst must come out with its bit;
    // the whole table, decoded end to end, is the robustness bench's
    const std::vector<int> want = zxsig::tape_bits(zxsig::tape_bytes("T", program));
    const zxsig::Shape shapes[] = {zxsig::square_unipolar, zxsig::bipolar_16, zxsig::exact_150us,
                                   zxsig::sine_7, zxsig::rails};
    const char* kept[] = {"clean", "dc_plus_25", "level_10", "inverted", "clipped", "highpass_300",
                          "lowpass_4k", "hum_50", "noise_20db", "speed_plus_5", "tremolo_3hz",
                          "flutter_8hz", "ac_0_2ms", "sag_30"};
    for (int rate : {22050, 48000})
        for (zxsig::Shape s : shapes)
            for (const zxsig::Degradation& d : zxsig::all_degradations()) {
                if (std::none_of(std::begin(kept), std::end(kept),
                                 [&](const char* k) { return strcmp(k, d.name) == 0; }))
                    continue;
                zxsig::Recording r = zxsig::make_recording(s, rate, d, "T", program);
                Conditioner c;
                std::string out = condition(r, 4096, c);
                const std::string row = std::string(zxsig::shape_info(s).name) + " " + d.name + " " +
                                        std::to_string(rate);
                EXPECT_EQ(burst_bits(out, rate), want) << row;
                EXPECT_TRUE(c.tracker.dropouts.empty()) << row;
            }
}

TEST(Conditioner, ReportsLostSignal) {
    const zxsig::Degradation lost{"dropouts", zxsig::dropouts, 0.015, 2};
    zxsig::Recording r = zxsig::make_recording(zxsig::exact_150us, 22050, lost, "T", program);
    Conditioner c;
    condition(r, 4096, c);
    ASSERT_EQ(c.tracker.dropouts.size(), 2u);
    const size_t span = r.data_end - r.data_first;
    const double where[] = {0.25, 0.75 + 0.011};
    for (size_t k = 0; k < 2; ++k) {
        const double start = r.data_first + where[k] * span;
        // the dip may begin inside a gap and end inside one: it spans at most two more gaps
        EXPECT_NEAR(static_cast<double>(c.tracker.dropouts[k].start), start, 0.0035 * 22050) << k;
        EXPECT_GE(c.tracker.dropouts[k].length, 0.015 * 22050 - 10) << k;
        EXPECT_LE(c.tracker.dropouts[k].length, 0.018 * 22050) << k;
        EXPECT_GE(c.tracker.dropouts[k].bits, 3) << k;
        EXPECT_LE(c.tracker.dropouts[k].bits, 5) << k;
    }
}
