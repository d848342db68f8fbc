// Channels of an audio recording: which of them carry the tape, and how they
// are combined into the one signal the conditioner works on, at full
// precision (float samples, full scale -1..1).
#ifndef ZX81_TAPEREADER_CHANNELS_H
#define ZX81_TAPEREADER_CHANNELS_H

#include <cstddef>
#include <string>
#include <vector>

namespace tapereader {

// How the channels are chosen: by what they carry, or by hand (--channel=).
enum ChannelChoice { channel_auto, channel_left, channel_right, channel_mix };

// returns the choice named by the value of --channel= ("left", "right",
// "mix"); false when the name is none of them.
bool channel_choice_of(const std::string& name, ChannelChoice& choice);

// returns the name of a choice given by hand ("left", "right", "mix").
const char* channel_choice_name(ChannelChoice choice);

// The weight of every channel in the combined signal, and why.
struct ChannelMix {
    std::vector<float> weight;  // one per channel; the combined sample is the weighted sum
    bool by_hand = false;       // chosen with --channel=
    bool tape_seen = true;      // the look-ahead showed a tape on some channel
};

// returns the mix of channels that choice gives by hand (left, right or the mean of all).
ChannelMix channel_mix_by_hand(ChannelChoice choice, int channels);

// returns the mix chosen from the interleaved frames (frames x channels
// values) at rate: the channel that looks most like a tape (bursts standing
// well above the gaps in the pulse band), joined by every other channel that
// follows it closely (with its sign, so an inverted copy adds instead of
// cancelling); the mean of all when no channel shows a tape.
ChannelMix channel_mix_choose(const float* frames, size_t count, int channels, int rate);

// writes the weighted sums of the interleaved frames (count frames) to out.
void channel_mix_apply(const ChannelMix& mix, const float* frames, size_t count, float* out);

// returns the -m line that tells which channels are used, newline included.
std::string describe_channel_mix(const ChannelMix& mix);

}  // namespace tapereader

#endif
