// Splitting a side: stretches between pauses, their bits, program headers
// and the walk that cuts the bits into programs and stray bytes.
#include "tapereader/side_split.h"

#include <algorithm>

#include "tapereader/assembly.h"

namespace tapereader {

namespace {

constexpr unsigned p_origin = 0x4009;        // address of a P file's first byte
constexpr unsigned address_end = 0x10000;    // the end of the ZX81's address space
constexpr unsigned program_origin = 0x407D;  // address of the first program line
constexpr size_t d_file_offset = 3;          // D_FILE in the system variables, little-endian
constexpr size_t vars_offset = 7;            // VARS
constexpr size_t e_line_offset = 11;         // E_LINE
constexpr int name_end_bit = 0x80;           // bit 7 marks a name's last byte
constexpr int token_bit = 0x40;              // bit 6: no character a name is typed with
constexpr int zx_quote = 11;                 // the byte some files carry after E_LINE
constexpr size_t trailing_bytes = 4;         // bytes after a program's end looked at for a silence
constexpr size_t usual_bits = 64;            // bits whose median time is a program's usual bit
constexpr uint64_t silence_periods = 4;      // a bit followed by this many usual bits' time ends in silence

// returns the byte of the 8 bits from bits[pos] ('?' reads as 0).
int byte_at(const std::vector<SideBit>& bits, size_t pos) {
    int b = 0;
    for (size_t i = 0; i < 8; ++i) b = b * 2 + (bits[pos + i].c == '1' ? 1 : 0);
    return b;
}

// returns the end of the first bit of bits[from - 1, limit) that a silence
// follows (a time from its first sample to the next bit's of at least
// silence_periods usual ones: the median of the bits before), or 0 when none
// does within the bits or the bits carry no time (a bit file).
size_t silence_end(const std::vector<SideBit>& bits, size_t from, size_t limit) {
    if (from == 0 || from > bits.size()) return 0;
    limit = std::min(limit, bits.size());
    std::vector<uint64_t> periods;
    for (size_t i = from - 1 > usual_bits ? from - 1 - usual_bits : 0; i + 1 < from; ++i)
        periods.push_back(bits[i].closer - bits[i].sample);
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2), periods.end());
    const uint64_t usual = periods[periods.size() / 2];
    if (usual <= 1) return 0;  // bit indices, not samples
    for (size_t i = from - 1; i < limit; ++i)
        if (bits[i].closer - bits[i].sample >= silence_periods * usual) return i + 1;
    return 0;
}

}  // namespace

std::vector<SideBlock> side_blocks(const Burst* bursts, size_t n, const GapMeasure& gaps) {
    std::vector<SideBlock> blocks;
    if (n == 0) return blocks;
    const uint64_t pause = gaps.usual > 0 ? pause_gaps * static_cast<uint64_t>(gaps.usual) : UINT64_MAX;
    size_t first = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (bursts[i].gap != open_gap && bursts[i].gap >= pause) {
            blocks.push_back(SideBlock{first, i + 1});
            first = i + 1;
        }
    }
    blocks.push_back(SideBlock{first, n});
    return blocks;
}

void classify_bursts(const Burst* bursts, size_t first, size_t end, const BitWindows& w,
                     uint64_t stream_end, std::vector<SideBit>& out) {
    if (first >= end) return;
    const uint64_t nplat = w.nplat > 0 ? static_cast<uint64_t>(w.nplat) : 0;
    uint64_t bit_start = bursts[first].start;
    uint64_t last_end = bit_start + bursts[first].length;
    auto close = [&](uint64_t closer) {
        const int64_t length = static_cast<int64_t>(last_end - bit_start) + w.nfill;
        out.push_back(SideBit{classify_length(w, length), bit_start, closer, length});
    };
    for (size_t i = first + 1; i < end; ++i) {
        if (bursts[i - 1].gap >= nplat) {
            close(bursts[i].start);
            bit_start = bursts[i].start;
        }
        last_end = bursts[i].start + bursts[i].length;
    }
    const uint32_t gap = bursts[end - 1].gap;
    const uint64_t closer = gap == open_gap ? stream_end : last_end + gap;
    if (closer - last_end >= nplat) close(closer);
}

bool parse_header(const std::vector<SideBit>& bits, size_t pos, size_t end, bool strict,
                  ProgramHeader& h) {
    h = ProgramHeader();
    size_t at = pos;
    for (;;) {
        if (at + 8 > end || h.name_bytes == longest_name) return false;
        const int b = byte_at(bits, at);
        at += 8;
        if (strict && (b & token_bit)) return false;
        h.name += ZxChars[b & 0x3F];
        ++h.name_bytes;
        if (b & name_end_bit) break;
    }
    if (at + 8 * sysvar_bytes > end) return false;
    auto word = [&](size_t offset) {
        return static_cast<unsigned>(byte_at(bits, at + 8 * offset)) |
               static_cast<unsigned>(byte_at(bits, at + 8 * (offset + 1))) << 8;
    };
    const unsigned e_line = word(e_line_offset);
    if (strict) {
        // VERSN 0, and the program, display file and variables in order
        const unsigned d_file = word(d_file_offset), vars = word(vars_offset);
        if (byte_at(bits, at) != 0 || d_file < program_origin || d_file >= vars || vars >= e_line) return false;
    }
    h.length = static_cast<int64_t>(e_line) - p_origin;
    return h.length > static_cast<int64_t>(sysvar_bytes) && e_line < address_end;
}

namespace {

// The bits of one block as far as the split has read them: bits [base,
// base + have.size()) of it, the few before the split's place that it
// looks back on kept, the rest let go.
struct BitWindow {
    BitPull pull;
    std::vector<SideBit> have;
    size_t base = 0;
    bool ended = false;
};

// Bits kept before the split's place: more than silence_end looks back on.
constexpr size_t look_back_bits = 2 * usual_bits;
// Bits let go at a time once the window is this far behind.
constexpr size_t let_go_bits = 8192;
// The room a window's bits get once it holds window_start_bits: what it holds
// between two lettings go and the header read ahead, as a rule.
constexpr size_t window_start_bits = 1024;
constexpr size_t window_room_bits = 2 * let_go_bits;

// opens w on pull.
void window_open(BitWindow& w, BitPull pull) {
    w = BitWindow();
    w.pull = std::move(pull);
}

// reads w up to bit end (exclusive) unless the block ends first; returns the
// end of the bits read (bit indices of the block).
size_t window_fill(BitWindow& w, size_t end) {
    while (!w.ended && w.base + w.have.size() < end) {
        SideBit b;
        if (w.pull(b)) {
            // a long block gets a window's usual room at once: growing by doubling held the old and the new
            if (w.have.size() == w.have.capacity() && w.have.size() >= window_start_bits &&
                w.have.size() < window_room_bits)
                w.have.reserve(window_room_bits);
            w.have.push_back(b);
        } else {
            w.ended = true;
        }
    }
    return w.base + w.have.size();
}

// lets go of w's bits well before pos.
void window_pass(BitWindow& w, size_t pos) {
    const size_t keep = pos > look_back_bits ? pos - look_back_bits : 0;
    if (keep < w.base + let_go_bits) return;
    w.have.erase(w.have.begin(), w.have.begin() + static_cast<long>(keep - w.base));
    w.base = keep;
}

// returns true when bits[pos, ...) of w begin a program, as parse_header reads them.
bool window_header(BitWindow& w, size_t pos, bool strict, ProgramHeader& h) {
    const size_t end = window_fill(w, pos + header_bits);
    if (pos >= end) {
        h = ProgramHeader();
        return false;
    }
    return parse_header(w.have, pos - w.base, end - w.base, strict, h);
}

// A split under way: the block read, the place in it, the segment sink.
struct Split {
    SideBlocks& blocks;
    const SegmentSink& sink;
    BitWindow cur;
    size_t k = 0, pos = 0, cur_timing = 0;
};

// passes bit b on to the sink as the next of segment s.
void pass_bit(Split& sp, SideSegment& s, const SideBit& b) {
    if (s.bit_count == 0) s.first_sample = b.sample;
    s.last_closer = b.closer;
    ++s.bit_count;
    sp.sink.bit(b, s.program);
}

// passes the bits [from, to) of the current block to the stray segment s.
void pass_stray(Split& sp, SideSegment& s, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) pass_bit(sp, s, sp.cur.have[i - sp.cur.base]);
    window_pass(sp.cur, to);
}

// passes up to n bits of the current block from sp.pos to the program s.
void take_bits(Split& sp, SideSegment& s, size_t n) {
    const size_t step = let_go_bits;
    while (n > 0) {
        const size_t end = std::min(window_fill(sp.cur, sp.pos + std::min(n, step)), sp.pos + std::min(n, step));
        if (end <= sp.pos) break;
        for (size_t i = sp.pos; i < end; ++i) pass_bit(sp, s, sp.cur.have[i - sp.cur.base]);
        n -= end - sp.pos;
        sp.pos = end;
        window_pass(sp.cur, sp.pos);
    }
}

}  // namespace

void split_side(SideBlocks& blocks, const SegmentSink& sink) {
    if (!blocks.exists(0)) return;
    Split sp{blocks, sink, BitWindow(), 0, 0, 0};
    window_open(sp.cur, blocks.open(0, 0));
    bool after_program = false;  // pos is where a program ended by its length
    for (;;) {
        if (window_fill(sp.cur, sp.pos + 1) <= sp.pos) {
            if (!blocks.exists(++sp.k)) break;
            window_open(sp.cur, blocks.open(sp.k, sp.k));
            blocks.release_before(sp.k);
            sp.cur_timing = sp.k;
            sp.pos = 0;
            after_program = false;
            continue;
        }
        ProgramHeader h;
        // right after a program ended by its length, a silence a few bits on
        // ends stray bits (a byte some files carry after E_LINE): the next
        // program begins after it
        size_t quiet = 0;
        if (after_program) {
            const size_t end = window_fill(sp.cur, sp.pos + 8 * trailing_bytes);
            quiet = silence_end(sp.cur.have, sp.pos - sp.cur.base, sp.pos + 8 * trailing_bytes - sp.cur.base);
            if (quiet > 0) quiet += sp.cur.base;
            (void)end;
        }
        // where a stretch begins or a program ended by its length, a program's
        // first bits are taken as they are (a 1K program overlays its system
        // variables with code); elsewhere only by the strict rules. A '"' right
        // after a program is the byte some saved files carry after E_LINE.
        const bool quote = after_program && window_fill(sp.cur, sp.pos + 8) >= sp.pos + 8 &&
                           (byte_at(sp.cur.have, sp.pos - sp.cur.base) & 0x7F) == zx_quote;
        if (quiet > sp.pos || quote || !window_header(sp.cur, sp.pos, sp.pos > 0 && !after_program, h)) {
            // no program here: stray bits up to the silence, or up to the next
            // program's first bits by the strict rules
            SideSegment s;
            s.timing_block = sp.cur_timing;
            s.follows_program = after_program;
            size_t q = sp.pos + 1;
            bool next_found = false;
            if (quiet > sp.pos) {
                q = quiet;
                pass_stray(sp, s, sp.pos, q);
                next_found = window_header(sp.cur, q, false, h);
            } else {
                pass_stray(sp, s, sp.pos, q);
                while (!window_header(sp.cur, q, true, h)) {
                    if (q >= window_fill(sp.cur, q + 1)) break;
                    pass_stray(sp, s, q, q + 1);
                    ++q;
                }
            }
            sink.segment(s);
            sp.pos = q;
            after_program = next_found;  // the program found there is taken as it is
            continue;
        }
        SideSegment s;
        s.program = true;
        s.header = h;
        s.timing_block = sp.cur_timing;
        s.split_by_length = after_program;
        const size_t need = 8 * (h.name_bytes + static_cast<size_t>(h.length));
        take_bits(sp, s, need);
        while (s.bit_count < need) {
            if (!blocks.exists(sp.k + 1)) {
                s.cut_off = true;
                break;
            }
            ProgramHeader next;
            BitWindow own;
            window_open(own, blocks.open(sp.k + 1, sp.k + 1));
            if (window_header(own, 0, true, next)) {
                s.short_at_pause = true;
                break;
            }
            // the length says it goes on: the next stretch, read with this program's timing
            ++sp.k;
            window_open(sp.cur, blocks.open(sp.k, s.timing_block));
            sp.cur_timing = s.timing_block;
            sp.pos = 0;
            if (window_fill(sp.cur, 1) > 0) s.pauses_inside.push_back(sp.cur.have.front().sample);
            take_bits(sp, s, need - s.bit_count);
        }
        sink.segment(s);
        after_program = true;
    }
}

namespace {

// The blocks of split_side's second form: every bit at hand.
struct HeldBlocks : SideBlocks {
    size_t count = 0;
    const BlockBits* bits = nullptr;
    bool exists(size_t k) override { return k < count; }
    BitPull open(size_t k, size_t t) override {
        const std::vector<SideBit>* v = &(*bits)(k, t);
        size_t i = 0;
        return [v, i](SideBit& b) mutable {
            if (i >= v->size()) return false;
            b = (*v)[i++];
            return true;
        };
    }
};

}  // namespace

std::vector<SideSegment> split_side(size_t blocks, const BlockBits& bits) {
    std::vector<SideSegment> segments;
    std::vector<SideBit> taken;
    HeldBlocks held;
    held.count = blocks;
    held.bits = &bits;
    SegmentSink sink;
    sink.bit = [&taken](const SideBit& b, bool) { taken.push_back(b); };
    sink.segment = [&](SideSegment& s) {
        s.bits.swap(taken);
        taken.clear();
        segments.push_back(std::move(s));
    };
    split_side(held, sink);
    return segments;
}

}  // namespace tapereader
