// The bit classifier: cuts the war file into bits at every long enough silence,
// measures each bit and writes it as '0', '1' or '?' to the bit file.
#include "tapereader/classifier.h"

#include <cinttypes>
#include <cstdio>

#include <sys/stat.h>

#include "common/checked_file.h"
#include "common/zx81.h"
#include "tapereader/bit_follower.h"
#include "tapereader/naming.h"
#include "tapereader/repair.h"
#include "tapereader/report_collect.h"
#include "tapereader/signal_mask.h"

namespace tapereader {

namespace {

// Bytes of the war file read at a time (the result is the same as byte by byte).
constexpr size_t war_block_bytes = 65536;

}  // namespace

BitWindows make_windows(const BitTiming& timing, int32_t k) {
    BitWindows w;
    w.nfill = timing.nfill;
    w.nplat = nplat_of(timing);
    // division truncates toward zero, as the tolerance is defined
    w.tolerance = k == 0 ? 0 : (timing.n1 - timing.n0) / k;
    w.zero_low = timing.n0 - w.tolerance;
    w.zero_high = timing.n0 + w.tolerance;
    w.one_low = timing.n1 - w.tolerance;
    w.one_high = timing.n1 + w.tolerance;
    return w;
}

char classify_length(const BitWindows& w, int64_t length) {
    if (length >= w.zero_low && length <= w.zero_high) return bit_zero;
    if (length >= w.one_low && length <= w.one_high) return bit_one;
    return bit_unknown;
}

char classify_war_byte(const BitWindows& w, ClassifierState& s, unsigned char byte) {
    char closed = 0;
    if (byte == zx81::war_silence) {
        s.silent_run += 1;
    } else {
        if (s.silent_run >= w.nplat) {
            if (s.armed) {
                s.length = s.span - s.silent_run + w.nfill;
                closed = classify_length(w, s.length);
            }
            s.span = 0;
        }
        s.armed = true;
        s.silent_run = 0;
    }
    s.span += 1;
    s.nsample += 1;
    return closed;
}

size_t walk_war_bytes(const BitWindows& w, ClassifierState& s, const unsigned char* bytes,
                      size_t n, char& closed) {
    closed = 0;
    size_t i = 0;
    // Until the first signal byte, and when every signal byte is a boundary
    // (nplat 0), byte by byte.
    const bool every_byte = w.nplat <= 0;
    while (i < n && (!s.armed || every_byte)) {
        closed = classify_war_byte(w, s, bytes[i++]);
        if (closed) return i;
    }
    // Once armed, only a signal byte after silence can close a bit; between
    // such bytes only the counters move, 64 bytes at a time.
    while (i + mask_bits <= n) {
        const uint64_t m = signal_mask(bytes + i);
        // signal bytes whose previous byte is silent (byte 0: the silent run before it)
        const uint64_t starts = m & ~((m << 1) | (s.silent_run == 0 ? 1u : 0u));
        if (starts == 0) {
            // signal here only continues the run that was open at byte 0
            s.silent_run = m == 0 ? s.silent_run + mask_bits
                                  : static_cast<int64_t>(__builtin_clzll(m));
            s.span += mask_bits;
            s.nsample += mask_bits;
            i += mask_bits;
            continue;
        }
        const uint32_t j = static_cast<uint32_t>(__builtin_ctzll(starts));
        const uint64_t before = m & ((1ull << j) - 1);  // j is above 0 whenever before is not empty
        s.silent_run = before == 0 ? s.silent_run + j
                                   : static_cast<int64_t>(j - 1 - (63 - __builtin_clzll(before)));
        s.span += j;
        s.nsample += j;
        i += j;
        closed = classify_war_byte(w, s, bytes[i++]);
        if (closed) return i;
    }
    while (i < n) {
        closed = classify_war_byte(w, s, bytes[i++]);
        if (closed) return i;
    }
    return n;
}

void put_bit_char(BitWriter& w, char c) {
    // one thread writes the bit file: the stream needs no locking per character
    if (w.bit_column == bit_line_length) {
        putc_unlocked('\n', w.file);
        w.bit_column = 0;
    }
    putc_unlocked(c, w.file);
    w.bit_column += 1;
}

bool make_bit_file(const DecoderOptions& opt, const BitTiming& timing,
                   const std::string& war_path, const std::string& bit_path,
                   ReportCollector* report, DoubtPlacer* doubts) {
    common::InputFile war;
    if (!war.open(war_path)) return false;
    common::OutputFile bit;
    if (!bit.open(bit_path, {war_path}, common::msg_output_is_input, "w")) return false;

    const BitWindows w = make_windows(timing, opt.k);
    ClassifierState s;
    BitWriter out;
    out.file = bit.get();
    unsigned char block[war_block_bytes];
    size_t got;
    int64_t unknown = 0;
    while ((got = fread(block, 1, sizeof block, war.get())) > 0) {
        size_t i = 0;
        while (i < got) {
            char c = 0;
            i += walk_war_bytes(w, s, block + i, got - i, c);
            if (c == 0) continue;
            // the byte that closed the bit is the last one walked
            if (c == bit_unknown && unknown_bit_listed(timing, ++unknown))
                printf("unknown bit, nsample=%" PRId64 " in war file\n", s.nsample - 1);
            put_bit_char(out, c);
            if (doubts) place_doubts(*doubts, c, s.nsample - 1);
            if (report) collector_add_bit(*report, c, s.nsample - 1, s.length);
        }
    }
    print_unlisted_unknown_bits(timing, unknown);
    if (war.read_failed()) {
        common::report_file(common::msg_cant_read, war_path);
        return false;
    }
    if (!bit.commit()) {
        common::report_file(common::msg_cant_write, bit_path);
        return false;
    }
    return true;
}

void print_unlisted_unknown_bits(const BitTiming& timing, int64_t count) {
    if (timing.conditioned && count > unknown_lines_listed)
        printf("... and %" PRId64 " more unknown bits, not listed (each is a ? in the bit file)\n",
               count - unknown_lines_listed);
}

bool bit_file_to_make(const DecoderOptions& opt, const DecoderNames& names) {
    // a stream's bit file may stand for another tape: it is always made again
    return opt.overwrite_bit || names.stream_input || !can_reuse(opt, names.bit_path);
}

bool bit_stage(const DecoderOptions& opt, const DecoderNames& names, const BitTiming& timing,
               BitFollower* follower, ReportCollector* report, RepairLog* repairs,
               const std::vector<BurstDoubt>* doubts) {
    const bool make = bit_file_to_make(opt, names);
    if (report) collector_set_timing(*report, opt, timing, make_windows(timing, opt.k), make);
    if (make) {
        printf("... creating bit file %s\n", names.bit_path.c_str());
        DoubtPlacer placer;
        placer.doubts = doubts;
        const bool made = follower && follower_complete(*follower)
                              ? follower_write_bit_file(*follower, names.war_path, names.bit_path)
                              : make_bit_file(opt, timing, names.war_path, names.bit_path, report, &placer);
        // the bit file holds the bits as decided: repairs by the program's structure included
        if (made && repairs && repair_wanted(opt, timing)) return repair_bit_file(names, *repairs, placer.placed);
        // without repair, doubtful bits that break the program's rules are said, not changed
        if (made && repairs && timing.conditioned) return unrepaired_doubts(names, *repairs, placer.placed);
        return made;
    }
    printf("... using existing file %s\n", names.bit_path.c_str());
    if (bit_file_is_stale(names.bit_path, names.recording))
        printf("*** warning *** %s is older than the recording %s: it may stand for another tape "
               "(-r makes it again)\n",
               names.bit_path.c_str(), names.recording.c_str());
    return true;
}

bool bit_file_is_stale(const std::string& bit_path, const std::string& recording) {
    struct stat bit, rec;
    if (stat(bit_path.c_str(), &bit) != 0 || stat(recording.c_str(), &rec) != 0) return false;
    const int64_t ns = 1000000000;
    const int64_t bit_ns = int64_t{bit.st_mtim.tv_sec} * ns + bit.st_mtim.tv_nsec;
    const int64_t rec_ns = int64_t{rec.st_mtim.tv_sec} * ns + rec.st_mtim.tv_nsec;
    return rec_ns - bit_ns > stale_bit_file_seconds * ns;
}

}  // namespace tapereader
