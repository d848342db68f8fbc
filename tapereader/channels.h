// Channels of an audio recording: which of them carry the tape, and how they
// are combined into the one signal the conditioner works on, at full
// precision (float samples, full scale -1..1).
#ifndef ZX81_TAPEREADER_CHANNELS_H
#define ZX81_TAPEREADER_CHANNELS_H

#include <cstddef>
#include <string>
#include <vector>

#include "tapereader/band_filter.h"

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

// The same choice made from frames given a block at a time, so that they
// need not be held side by side: each channel's band filter, its energy
// blocks and the sums of its products with every other channel.
struct ChannelChooser {
    size_t channels = 1;
    size_t block = 4;              // samples an energy block
    size_t count = 0;              // frames given so far
    size_t in_block = 0;           // of them in the energy block going on
    std::vector<BandFilter> band;  // one per channel
    std::vector<double> block_energy;             // per channel, the block going on
    std::vector<std::vector<double>> energy;      // per channel, every whole block's
    std::vector<double> product;   // channels x channels sums of band products (a <= b used)
    std::vector<float> value;      // one frame through the filters
};

// readies chooser for frames of channels values at rate.
void channel_chooser_start(ChannelChooser& chooser, int channels, int rate);

// takes count more interleaved frames into the choice.
void channel_chooser_add(ChannelChooser& chooser, const float* frames, size_t count);

// returns the mix chosen from every frame given, as channel_mix_choose would.
ChannelMix channel_chooser_finish(ChannelChooser& chooser);

// writes the weighted sums of the interleaved frames (count frames) to out.
void channel_mix_apply(const ChannelMix& mix, const float* frames, size_t count, float* out);

// returns the -m line that tells which channels are used, newline included.
std::string describe_channel_mix(const ChannelMix& mix);

}  // namespace tapereader

#endif
