#include "tapereader/bit_follower.h"

#include <cinttypes>
#include <cstdio>

#include "common/checked_file.h"

namespace tapereader {

namespace {

// drops the follower: what it kept is freed and the bit stage reads the war file.
void drop(BitFollower& f) {
    f.state = follower_dropped;
    spill_release(f.bits);
    spill_release(f.lines);
}

// keeps c as the bit file's next character, with put_bit_char's line breaks.
bool keep_bit_char(BitFollower& f, char c) {
    if (f.bit_column == bit_line_length) {
        if (!spill_put(f.bits, '\n')) return false;
        f.bit_column = 0;
    }
    f.bit_column += 1;
    return spill_put(f.bits, c);
}

// keeps the line that announces an unknown bit closed by war byte nsample.
bool keep_unknown_line(BitFollower& f, int64_t nsample) {
    char line[80];
    int n = snprintf(line, sizeof line, "unknown bit, nsample=%" PRId64 " in war file\n", nsample);
    return n > 0 && spill_append(f.lines, line, static_cast<size_t>(n));
}

}  // namespace

void follower_take(BitFollower& f, const DecoderOptions& opt, const BitTiming& timing,
                   const unsigned char* bytes, size_t n) {
    if (f.state == follower_dropped) return;
    if (f.state == follower_waiting) {
        // the timing is final once both periods are known; before that nothing may be walked
        if (timing.n0 == 0 || timing.n1 == 0 || !spill_init(f.bits, follower_bits_memory) ||
            !spill_init(f.lines, follower_lines_memory)) {
            drop(f);
            return;
        }
        f.windows = make_windows(timing, opt.k);
        f.timing = timing;
        f.state = follower_following;
    }
    bool kept = true;
    walk_war_block(f.windows, f.walk, bytes, n,
                   [&f, &kept](char c, int64_t at) { kept = follower_keep(f, c, at) && kept; });
    if (!kept) drop(f);
}

bool follower_keep(BitFollower& f, char c, int64_t at) {
    bool kept = true;
    if (c == bit_unknown && unknown_bit_listed(f.timing, ++f.unknown)) kept = keep_unknown_line(f, at);
    return keep_bit_char(f, c) && kept;
}

void follower_take_words(BitFollower& f, const uint64_t* masks, uint32_t n, uint32_t offset) {
    // the walk in local copies, so that the loop over the words holds its
    // state in registers; the bit file's text and the unknown bits gathered,
    // then kept a stretch at a time
    constexpr uint32_t gathered_max = 1024;
    char text[gathered_max + 2 * mask_bits];  // a word closes at most 32 bits, each with a line break
    int64_t unknown_at[gathered_max / 2 + mask_bits];
    uint32_t length = 0, unknowns = 0;
    int32_t column = f.bit_column;
    const BitWindows w = f.windows;
    MaskWalk mw = f.words;
    const int64_t origin = f.chunk_origin + offset;
    bool kept = true;
    for (uint32_t i = 0; i < n; ++i) {
        mask_walk_word(w, mw, masks[i], origin + int64_t{mask_bits} * i,
                       [&text, &length, &column, &unknown_at, &unknowns](char c, int64_t at) {
                           if (column == bit_line_length) {
                               text[length++] = '\n';
                               column = 0;
                           }
                           text[length++] = c;
                           column += 1;
                           if (c == bit_unknown) unknown_at[unknowns++] = at;
                       });
        if (length >= gathered_max || unknowns >= gathered_max / 2 || i + 1 == n) {
            for (uint32_t j = 0; j < unknowns; ++j)
                if (unknown_bit_listed(f.timing, ++f.unknown)) kept = keep_unknown_line(f, unknown_at[j]) && kept;
            kept = spill_append(f.bits, text, length) && kept;
            length = 0;
            unknowns = 0;
        }
    }
    f.bit_column = column;
    f.words = mw;
    f.kept = kept && f.kept;
}

void follower_end_words(BitFollower& f, uint32_t n) {
    mask_walk_to(f.walk, f.words, f.chunk_origin + n);
    if (!f.kept) drop(f);
}

bool follower_complete(const BitFollower& f) { return f.state == follower_following; }

bool follower_write_bit_file(BitFollower& f, const std::string& war_path,
                             const std::string& bit_path) {
    common::OutputFile bit;
    if (!bit.open(bit_path, {war_path}, common::msg_output_is_input, "w")) return false;
    // the lines come out where a separate pass would print them: after the file is
    // opened; as there, a failed write to standard output goes unnoticed
    spill_replay(f.lines, stdout);
    print_unlisted_unknown_bits(f.timing, f.unknown);
    const bool written = spill_replay(f.bits, bit.get()) && bit.commit();
    drop(f);
    if (!written) {
        common::report_file(common::msg_cant_write, bit_path);
        return false;
    }
    return true;
}

}  // namespace tapereader
