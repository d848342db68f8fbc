// The writer on one arbitrary P file and saved name, with the checks of what
// it writes and, for the round-trip target, of what the reader reads back
// wherever the tape is long enough to be measured.
//
// Input: name length n, a setting byte, n bytes of saved name, then the P file.
// Setting byte: bits 0-1 lead-in (thousands of samples), bit 2 a longer
// lead-out, bit 5 FLAC output, bit 6 WAV output, bit 7 four more bytes of
// odd timing (gaps before '1' and '0', both correction rates, signed) follow
// the setting byte; such tapes are only checked for what the writer writes.
#ifndef ZX81_FUZZ_WRITER_CASE_H
#define ZX81_FUZZ_WRITER_CASE_H

#include <string>

#include "pipeline.h"
#include "tapewriter/encoder.h"
#include "tapewriter/options.h"
#include "tapewriter/synthesizer.h"

namespace zxfuzz {

using namespace tapewriter;

// true when every sample of a raw tape is silence or a value of the pulse wave.
ZXFUZZ_PLAIN bool is_tape_sample(unsigned char s) {
    static const unsigned char values[] = {128, 212, 224, 153, 60, 26, 81, 175, 230, 196, 103, 32, 44};
    for (unsigned char v : values)
        if (s == v) return true;
    return false;
}

// returns the name as tapereader spells it: digits, letters in lower case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// writes the tape of one input and checks it; with round_trip, also reads
// it back and checks the saved name and the P file.
inline void run_writer_case(const uint8_t* data, size_t size, bool round_trip) {
    if (size < 2) return;
    const size_t name_len = data[0];
    const uint8_t setting = data[1];
    size_t at = 2;
    EncoderOptions opt;
    opt.intro_silence = setting & 3;
    opt.outro_silence = (setting & 4) ? 2 : 1;
    const bool odd_timing = (setting & 0x80) != 0;
    if (odd_timing) {
        if (size < at + 4) return;
        opt.gap_before_one = static_cast<int8_t>(data[at]);
        opt.gap_before_zero = static_cast<int8_t>(data[at + 1]);
        opt.extra_rate_one = static_cast<int8_t>(data[at + 2]);
        opt.extra_rate_zero = static_cast<int8_t>(data[at + 3]);
        at += 4;
    }
    if (size < at + name_len) return;
    const std::string name(reinterpret_cast<const char*>(data + at), name_len);
    at += name_len;
    const std::string program(reinterpret_cast<const char*>(data + at), size - at);

    const char* ext = (setting & 0x40) ? "out.wav" : (setting & 0x20) ? "out.flac" : "out.raw";
    const bool audio = (setting & 0x60) != 0;
    const std::string p_path = scratch("in.p"), out_path = scratch(ext);
    clear_scratch({"out.wav", "out.flac", "out.raw"});
    write_bytes(p_path, program);

    opt.saved_name = name;
    if (opt.saved_name.empty()) (void)derive_saved_name(opt, p_path.c_str());  // "in"
    const std::string text = opt.saved_name;
    NameCodes codes;
    std::string complaint;
    if (!encode_saved_name(opt.saved_name, codes, complaint)) {
        ZXFUZZ_CHECK(!exists(out_path));  // a refused name creates nothing
        return;
    }
    ZXFUZZ_CHECK(write_tape(opt, codes, p_path.c_str(), out_path.c_str()));
    std::string tape;
    ZXFUZZ_CHECK(read_bytes(out_path, tape));
    std::string p_after;
    ZXFUZZ_CHECK(read_bytes(p_path, p_after) && p_after == program);  // input untouched
    if (!audio)
        for (char s : tape) ZXFUZZ_CHECK(is_tape_sample(static_cast<unsigned char>(s)));
    if (odd_timing || !round_trip) return;

    const PipelineRun run = run_pipeline(DecoderOptions(), out_path, tape.size(), audio);
    ZXFUZZ_CHECK(run.war_made);
    const BitTiming& t = run.timing;
    // the timing is measured in the third quarter of the recording: a tape too
    // short for that (a window reaching into the lead-in, or holding one kind
    // of bit only) reads back with unknown bits by design, and is not checked
    const bool measured = t.nfill >= 29 && t.nfill <= 33 && t.n0 >= 50 && t.n0 <= 60 &&
                          t.n1 >= 80 && t.n1 <= 95;
    if (!run.decoded || !measured || text.size() > 39) return;
    ZXFUZZ_CHECK(run.name == lower(text));
    ZXFUZZ_CHECK(run.p == program);

    // conditioning keeps every bit: a raw tape that reads back without it reads
    // back with it (-a) too, wherever the conditioned samples are measured near
    // the writer's timing as well (conditioning widens each pulse train by a
    // few samples and moves it a little, so on the shortest tapes the window
    // can lose a bit start and, by design, the measurement with it)
    if (audio) return;
    DecoderOptions conditioned;
    conditioned.condition = 1;
    const PipelineRun again = run_pipeline(conditioned, out_path, tape.size(), false);
    ZXFUZZ_CHECK(again.war_made);
    const BitTiming& c = again.timing;
    if (!again.decoded || c.nfill < 24 || c.nfill > 33 || c.n0 < 50 || c.n0 > 60 || c.n1 < 80 ||
        c.n1 > 95)
        return;
    ZXFUZZ_CHECK(again.name == run.name && again.p == program);
}

}  // namespace zxfuzz

#endif
