// tapewriter's signal synthesizer: the saved name and the P-file bytes as
// pulse trains framed by silence, written through the sample sink.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "common/checked_file.h"
#include "common/zx81.h"
#include "tapewriter/synthesizer.h"

namespace tapewriter {

namespace {

constexpr unsigned char silence = zx81::silence_level;
constexpr size_t work_buffer_bytes = 30000;    // lead-in/lead-out block and P-file chunk
constexpr size_t silence_block_samples = 1000; // samples per i=/o= unit
constexpr int32_t max_prepared_gap = 4096;     // longest gap held in a prepared bit block (samples)

using zx81::pulse_wave;

// The pulse trains as whole blocks: '1' is pulse_wave four times and its
// head (58 samples, nine pulses), '0' is pulse_wave twice (26 samples, four pulses).
struct PulseTrains {
    unsigned char one[zx81::train_samples(zx81::pulses_per_one)];
    unsigned char zero[zx81::train_samples(zx81::pulses_per_zero)];
};

// returns the two pulse trains built from pulse_wave.
constexpr PulseTrains make_pulse_trains() {
    PulseTrains t{};
    for (size_t i = 0; i < sizeof t.one; ++i) t.one[i] = pulse_wave[i % sizeof pulse_wave];
    for (size_t i = 0; i < sizeof t.zero; ++i) t.zero[i] = pulse_wave[i % sizeof pulse_wave];
    return t;
}

constexpr PulseTrains trains = make_pulse_trains();

// A block of silence for the gaps before the bits.
struct SilenceBlock {
    unsigned char samples[256];
};

// returns a block filled with the silence level.
constexpr SilenceBlock make_silence_block() {
    SilenceBlock b{};
    for (unsigned char& s : b.samples) s = silence;
    return b;
}

constexpr SilenceBlock gap_block = make_silence_block();

// writes count samples of silence (none when count is 0 or negative).
void write_gap(SampleSink& sink, int32_t count) {
    while (count > 0) {
        size_t n = static_cast<size_t>(count) < sizeof gap_block.samples
                       ? static_cast<size_t>(count)
                       : sizeof gap_block.samples;
        sample_sink_write(sink, gap_block.samples, n);
        count -= static_cast<int32_t>(n);
    }
}

// writes blocks times the first 1000 samples of buffer (none when blocks is 0 or negative).
void write_silence_blocks(SampleSink& sink, const unsigned char* buffer, int32_t blocks) {
    for (int32_t i = 0; i < blocks; ++i) sample_sink_write(sink, buffer, silence_block_samples);
}

}  // namespace

CorrectionStep correction_step(int32_t rate, int64_t accumulator) {
    if (rate == 0) return {accumulator, false};
    int64_t old_value = accumulator;
    int64_t new_value = old_value + rate;
    if (new_value / 100 > old_value / 100) return {rate + old_value % 100, true};
    // A negative rate only lowers the accumulator and never writes a sample;
    // hold it well inside the range so that no tape can overflow it.
    constexpr int64_t floor_value = std::numeric_limits<int64_t>::min() / 2;
    if (new_value < floor_value) new_value = floor_value;
    return {new_value, false};
}

void prepare_bit_blocks(const EncoderOptions& options, TapeState& state) {
    struct Kind {
        int32_t gap;
        const unsigned char* train;
        size_t train_size;
        std::vector<unsigned char>& block;
    };
    const Kind kinds[2] = {{options.gap_before_one, trains.one, sizeof trains.one, state.one_block},
                           {options.gap_before_zero, trains.zero, sizeof trains.zero, state.zero_block}};
    for (const Kind& k : kinds) {
        k.block.clear();
        if (k.gap > max_prepared_gap) continue;
        k.block.assign(k.gap > 0 ? static_cast<size_t>(k.gap) : 0, silence);
        k.block.insert(k.block.end(), k.train, k.train + k.train_size);
    }
}

void write_bit(SampleSink& sink, const EncoderOptions& options, TapeState& state, int bit) {
    bool one = bit != 0;
    const std::vector<unsigned char>& block = one ? state.one_block : state.zero_block;
    if (!block.empty()) {
        sample_sink_write(sink, block.data(), block.size());
    } else {
        write_gap(sink, one ? options.gap_before_one : options.gap_before_zero);
        if (one) {
            sample_sink_write(sink, trains.one, sizeof trains.one);
        } else {
            sample_sink_write(sink, trains.zero, sizeof trains.zero);
        }
    }
    int64_t& accumulator = one ? state.extra_accumulator_one : state.extra_accumulator_zero;
    CorrectionStep step =
        correction_step(one ? options.extra_rate_one : options.extra_rate_zero, accumulator);
    accumulator = step.accumulator;
    if (step.extra_sample) sample_sink_put(sink, silence);
}

void write_byte(SampleSink& sink, const EncoderOptions& options, TapeState& state,
                unsigned char byte) {
    const std::vector<unsigned char>& one = state.one_block;
    const std::vector<unsigned char>& zero = state.zero_block;
    // with both bits prepared, the whole byte goes straight into the sink's block when it fits
    unsigned char* at = one.empty() || zero.empty()
                            ? nullptr
                            : sample_sink_room(sink, 8 * (std::max(one.size(), zero.size()) + 1));
    if (!at) {
        for (unsigned mask = 0x80; mask != 0; mask >>= 1) write_bit(sink, options, state, byte & mask);
        return;
    }
    unsigned char* const start = at;
    for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
        const bool is_one = (byte & mask) != 0;
        const std::vector<unsigned char>& block = is_one ? one : zero;
        memcpy(at, block.data(), block.size());
        at += block.size();
        int64_t& accumulator = is_one ? state.extra_accumulator_one : state.extra_accumulator_zero;
        const CorrectionStep step =
            correction_step(is_one ? options.extra_rate_one : options.extra_rate_zero, accumulator);
        accumulator = step.accumulator;
        if (step.extra_sample) *at++ = silence;
    }
    sample_sink_commit(sink, static_cast<size_t>(at - start));
}

namespace {

// sends the saved name's codes (the last one with bit 7 set) and every byte
// of p_file with a fresh correction state; returns false when a read failed.
bool write_program(SampleSink& sink, const EncoderOptions& options, const NameCodes& name,
                   FILE* p_file, unsigned char* buffer) {
    TapeState state;
    prepare_bit_blocks(options, state);
    for (size_t i = 0; i < name.size(); ++i) {
        // the last code of the name carries the end mark
        const bool last = i + 1 == name.size();
        write_byte(sink, options, state,
                   static_cast<unsigned char>(last ? name[i] | zx81::inverse_bit : name[i]));
    }
    size_t n;
    do {
        n = fread(buffer, 1, work_buffer_bytes, p_file);
        for (size_t i = 0; i < n; ++i) write_byte(sink, options, state, buffer[i]);
    } while (n == work_buffer_bytes);
    return ferror(p_file) == 0;
}

}  // namespace

bool write_tape(const EncoderOptions& options, const NameCodes& name, const char* p_path,
                const char* out_path) {
    return write_programs(options, {TapeProgram{p_path, name}}, out_path);
}

bool write_programs(const EncoderOptions& options, const std::vector<TapeProgram>& programs,
                    const char* out_path) {
    // every P file is opened before the output; a directory opens, but cannot
    // be read, so it is refused before any output is made
    std::vector<common::InputFile> p_files(programs.size());
    std::vector<std::string> p_paths;
    for (size_t k = 0; k < programs.size(); ++k) {
        const std::string& p_path = programs[k].p_path;
        if (!p_files[k].open(p_path, common::msg_cant_read, true)) return false;
        p_paths.push_back(p_path);
        if (common::refuse_output(out_path, {p_path}, common::msg_output_is_p)) return false;
    }
    SinkLayout layout = default_layout_for(out_path);
    if (options.audio_rate) layout.rate = options.audio_rate;
    if (options.audio_bits) layout.bits = options.audio_bits;
    if (!sink_can_write(out_path, layout)) {
        fprintf(stderr, " *** error ***   Can't write %s: no such audio file at %d Hz %d-bit in this build (write .wav or .flac) \n",
                out_path, layout.rate, layout.bits);
        return false;
    }
    SampleSink sink;
    if (!sample_sink_open(sink, out_path, p_paths, common::msg_output_is_p, layout)) return false;
    if (sink_is_lossy(out_path))
        fprintf(stderr, "*** warning *** %s: lossy coding damages tape signals, a ZX81 may not load it: write .wav or .flac\n",
                out_path);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[work_buffer_bytes]);
    if (!buffer) {
        sample_sink_discard(sink);
        return false;
    }

    memset(buffer.get(), silence, work_buffer_bytes);
    write_silence_blocks(sink, buffer.get(), options.intro_silence);
    for (size_t k = 0; k < programs.size(); ++k) {
        if (k > 0) {
            memset(buffer.get(), silence, work_buffer_bytes);
            write_silence_blocks(sink, buffer.get(), options.program_gap);
        }
        if (!write_program(sink, options, programs[k].name, p_files[k].get(), buffer.get())) {
            common::report_file(common::msg_cant_read, programs[k].p_path);
            sample_sink_discard(sink);
            return false;
        }
    }

    memset(buffer.get(), silence, work_buffer_bytes);
    write_silence_blocks(sink, buffer.get(), options.outro_silence);

    buffer.reset();
    if (!sample_sink_close(sink)) {
        common::report_file(common::msg_cant_write_output, out_path);
        return false;
    }
    return true;
}

}  // namespace tapewriter
