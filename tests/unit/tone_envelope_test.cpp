// The tone envelope's running sums stay exact however long the recording: after millions of loud samples, silence brings the envelope back to exactly nothing, as at the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tapereader/tone_envelope.h"

using namespace tapereader;

TEST(ToneEnvelope, SilenceAfterALongLoudStretchGivesExactlyNothing) {
    ToneEnvelope t = tone_envelope_make(8000);
    tone_envelope_settle(t, 0.0f);
    // ten minutes at 8,000 samples/s of full-scale noise (a fixed sequence)
    uint32_t seed = 1;
    float loud = 0;
    for (int i = 0; i < 8000 * 600; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        loud = std::max(loud, tone_envelope_step(t, x));
    }
    EXPECT_GT(loud, 0.1f);
    float quiet = 1;
    for (int i = 0; i < 2000; ++i) quiet = tone_envelope_step(t, 0.0f);
    EXPECT_EQ(quiet, 0.0f);
}
