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
constexpr size_t longest_name = 39;          // bytes of the longest saved name read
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

std::vector<SideSegment> split_side(size_t blocks, const BlockBits& bits) {
    std::vector<SideSegment> segments;
    if (blocks == 0) return segments;
    size_t k = 0, pos = 0, cur_timing = 0;
    const std::vector<SideBit>* cur = &bits(0, 0);
    bool after_program = false;  // pos is where a program ended by its length
    while (k < blocks) {
        if (pos >= cur->size()) {
            if (++k >= blocks) break;
            cur = &bits(k, k);
            cur_timing = k;
            pos = 0;
            after_program = false;
            continue;
        }
        ProgramHeader h;
        // right after a program ended by its length, a silence a few bits on
        // ends stray bits (a byte some files carry after E_LINE): the next
        // program begins after it
        const size_t quiet = after_program ? silence_end(*cur, pos, pos + 8 * trailing_bytes) : 0;
        // where a stretch begins or a program ended by its length, a program's
        // first bits are taken as they are (a 1K program overlays its system
        // variables with code); elsewhere only by the strict rules. A '"' right
        // after a program is the byte some saved files carry after E_LINE.
        const bool quote = after_program && pos + 8 <= cur->size() && (byte_at(*cur, pos) & 0x7F) == zx_quote;
        if (quiet > pos || quote || !parse_header(*cur, pos, cur->size(), pos > 0 && !after_program, h)) {
            // no program here: stray bits up to the silence, or up to the next
            // program's first bits by the strict rules
            size_t q = pos + 1;
            bool next_found = false;
            if (quiet > pos) {
                q = quiet;
                next_found = parse_header(*cur, q, cur->size(), false, h);
            } else {
                while (q < cur->size() && !parse_header(*cur, q, cur->size(), true, h)) ++q;
            }
            SideSegment s;
            s.timing_block = cur_timing;
            s.follows_program = after_program;
            s.bits.assign(cur->begin() + static_cast<long>(pos), cur->begin() + static_cast<long>(q));
            segments.push_back(std::move(s));
            pos = q;
            after_program = next_found;  // the program found there is taken as it is
            continue;
        }
        SideSegment s;
        s.program = true;
        s.header = h;
        s.timing_block = cur_timing;
        s.split_by_length = after_program;
        const size_t need = 8 * (h.name_bytes + static_cast<size_t>(h.length));
        size_t take = std::min(need, cur->size() - pos);
        s.bits.insert(s.bits.end(), cur->begin() + static_cast<long>(pos),
                      cur->begin() + static_cast<long>(pos + take));
        pos += take;
        while (s.bits.size() < need) {
            if (k + 1 >= blocks) {
                s.cut_off = true;
                break;
            }
            ProgramHeader next;
            const std::vector<SideBit>& own = bits(k + 1, k + 1);
            if (parse_header(own, 0, own.size(), true, next)) {
                s.short_at_pause = true;
                break;
            }
            // the length says it goes on: the next stretch, read with this program's timing
            ++k;
            cur = &bits(k, s.timing_block);
            cur_timing = s.timing_block;
            if (!cur->empty()) s.pauses_inside.push_back(cur->front().sample);
            take = std::min(need - s.bits.size(), cur->size());
            s.bits.insert(s.bits.end(), cur->begin(), cur->begin() + static_cast<long>(take));
            pos = take;
        }
        segments.push_back(std::move(s));
        after_program = true;
    }
    return segments;
}

}  // namespace tapereader
