// The channel choice: an inverted copy joins with its sign, a channel of
// noise is left out, a recording without tape is mixed, the choice is the
// same whether the frames come at once or a block at a time, and the -m line says which.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/signals.h"
#include "tapereader/channels.h"
#include "tapereader/sample_source.h"

using namespace tapereader;

namespace {

// returns the interleaved frames of left and right.
std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> f;
    for (size_t i = 0; i < left.size(); ++i) {
        f.push_back(left[i]);
        f.push_back(right[i]);
    }
    return f;
}

const std::vector<uint8_t> program = zxsig::program_bytes(40, 11);

}  // namespace

TEST(Channels, ChosenByWhatTheyCarry) {
    const zxsig::Degradation clean{"clean", zxsig::none};
    const zxsig::Recording r = zxsig::make_recording(zxsig::square_unipolar, 44100, clean, "T", program);
    std::vector<float> inverted(r.x.size()), half(r.x.size());
    for (size_t i = 0; i < r.x.size(); ++i) {
        inverted[i] = -r.x[i];
        half[i] = 0.5f * r.x[i];
    }
    const std::vector<float> noise = zxsig::noise_only(r.x.size(), 0.2, 3);
    struct Row { const char* name; std::vector<float> left, right; std::vector<float> weight; bool seen; };
    const Row rows[] = {
        {"inverted", r.x, inverted, {0.5f, -0.5f}, true},
        {"quieter copy", r.x, half, {0.5f, 0.5f}, true},
        {"noise right", r.x, noise, {1, 0}, true},
        {"noise left", noise, r.x, {0, 1}, true},
        {"no tape", noise, zxsig::noise_only(r.x.size(), 0.2, 4), {0.5f, 0.5f}, false},
    };
    for (const Row& row : rows) {
        const std::vector<float> f = interleave(row.left, row.right);
        ChannelMix m = channel_mix_choose(f.data(), row.left.size(), 2, 44100);
        EXPECT_EQ(m.weight, row.weight) << row.name;
        EXPECT_EQ(m.tape_seen, row.seen) << row.name;
        EXPECT_FALSE(m.by_hand) << row.name;
        // given a block at a time, every sum it chooses by is the same to the bit
        ChannelChooser whole, blocks;
        channel_chooser_start(whole, 2, 44100);
        channel_chooser_add(whole, f.data(), row.left.size());
        for (size_t step : {size_t{1}, size_t{997}}) {
            channel_chooser_start(blocks, 2, 44100);
            for (size_t i = 0; i < row.left.size(); i += step)
                channel_chooser_add(blocks, f.data() + 2 * i, std::min(step, row.left.size() - i));
            EXPECT_EQ(blocks.product, whole.product) << row.name << " step " << step;
            EXPECT_EQ(blocks.energy, whole.energy) << row.name << " step " << step;
            EXPECT_EQ(channel_chooser_finish(blocks).weight, row.weight) << row.name << " step " << step;
        }
    }
}

TEST(Channels, ByHandAndTheirLines) {
    ChannelChoice c = channel_auto;
    EXPECT_TRUE(channel_choice_of("right", c));
    EXPECT_EQ(c, channel_right);
    EXPECT_FALSE(channel_choice_of("Right", c));
    EXPECT_FALSE(channel_choice_of("", c));
    EXPECT_EQ(channel_mix_by_hand(channel_right, 2).weight, (std::vector<float>{0, 1}));
    EXPECT_EQ(channel_mix_by_hand(channel_mix, 4).weight, (std::vector<float>(4, 0.25f)));
    EXPECT_EQ(describe_channel_mix(channel_mix_by_hand(channel_left, 2)), "channels: left only (as chosen)\n");
    ChannelMix m;
    m.weight = {0.5f, 0, -0.5f};
    EXPECT_EQ(describe_channel_mix(m), "channels: left and channel 3 mixed, channel 3 inverted (the others carry no tape)\n");
    m.weight = {0.5f, 0.5f};
    m.tape_seen = false;
    EXPECT_EQ(describe_channel_mix(m), "channels: left and right mixed (no tape seen to choose by)\n");
    const float frames[] = {0.5f, -0.25f, 1.0f, 1.0f};
    float out[2];
    m.weight = {0.5f, -0.5f};
    channel_mix_apply(m, frames, 2, out);
    EXPECT_EQ(out[0], 0.375f);
    EXPECT_EQ(out[1], 0.0f);
}

TEST(Channels, FramesKeepTheirPrecisionAndEachChannel) {
    // two channels, reduced by 2; 16-bit steps survive; beyond full scale clips
    const short in[] = {1, -2, 3, -4, 32767, -32768, 32767, -32768, 7, 9};
    float out[6];
    ASSERT_EQ(frames_short(in, 5, 2, 2, out), 3u);
    EXPECT_FLOAT_EQ(out[0], 2.0f / 32768);
    EXPECT_FLOAT_EQ(out[1], -3.0f / 32768);
    EXPECT_FLOAT_EQ(out[2], 32767.0f / 32768);
    EXPECT_FLOAT_EQ(out[3], -1.0f);
    EXPECT_FLOAT_EQ(out[4], 7.0f / 32768);
    EXPECT_FLOAT_EQ(out[5], 9.0f / 32768);
    const float f[] = {2.0f, std::nanf(""), -0.001f};
    float g[3];
    ASSERT_EQ(frames_float(f, 3, 1, 1, g), 3u);
    EXPECT_EQ(g[0], 1.0f);
    EXPECT_EQ(g[1], 0.0f);
    EXPECT_EQ(g[2], -0.001f);
}
