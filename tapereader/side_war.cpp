// A side's war file read again a stretch at a time: bursts found by their
// sample, and the bits of a stretch as the classifier reads them.
#include "tapereader/side_war.h"

#include <cstring>

#include "common/checked_file.h"
#include "common/file_check.h"
#include "common/zx81.h"

namespace tapereader {

namespace {

// Bytes of the war file read at a time.
constexpr size_t war_block_bytes = 65536;

// returns true when r holds a war value at its place, reading more when it has none.
bool war_reader_fill(WarBurstReader& r) {
    if (r.used < r.got) return true;
    r.block_at += r.got;
    r.used = r.got = 0;
    if (r.block_at >= r.samples) return false;
    const uint64_t left = r.samples - r.block_at;
    const size_t want = left < r.block.size() ? static_cast<size_t>(left) : r.block.size();
    r.got = fread(r.block.data(), 1, want, r.file);
    if (r.got < want && ferror(r.file)) r.failed = true;
    return r.got > 0;
}

// returns the samples of the run of silence (skip true) or signal (skip
// false) from r's place, leaving r after it.
uint64_t war_reader_run(WarBurstReader& r, bool silence) {
    uint64_t n = 0;
    while (war_reader_fill(r)) {
        const unsigned char* from = r.block.data() + r.used;
        const unsigned char* end = r.block.data() + r.got;
        const unsigned char* at = from;
        if (silence) {
            // eight war values at a time while all are silence
            static_assert(zx81::war_silence == 0, "silence is the zero byte");
            uint64_t word;
            while (end - at >= 8 && (memcpy(&word, at, 8), word == 0)) at += 8;
            while (at < end && *at == zx81::war_silence) ++at;
        } else {
            const void* hit = memchr(from, zx81::war_silence, static_cast<size_t>(end - from));
            at = hit ? static_cast<const unsigned char*>(hit) : end;
        }
        n += static_cast<uint64_t>(at - from);
        r.used += static_cast<size_t>(at - from);
        if (at < end) break;
    }
    return n;
}

// returns n as a burst's length or gap holds it.
uint32_t burst_count(uint64_t n) { return n >= open_gap ? open_gap - 1 : static_cast<uint32_t>(n); }

}  // namespace

bool war_reader_open(WarBurstReader& r, const std::string& path) {
    r = WarBurstReader();
    r.file = common::open_input(path);
    if (!r.file) return false;
    const int64_t length = common::stream_length(r.file);
    if (length < 0) {
        fclose(r.file);
        r.file = nullptr;
        common::report_file(common::msg_cant_read, path);
        return false;
    }
    r.samples = length > 0 ? static_cast<uint64_t>(length) - 1 : 0;  // the end byte is no sample
    r.block.resize(war_block_bytes);
    return true;
}

bool war_reader_close(WarBurstReader& r, const std::string& path) {
    const bool failed = r.failed || (r.file && ferror(r.file));
    if (r.file) fclose(r.file);
    r.file = nullptr;
    if (failed) common::report_file(common::msg_cant_read, path);
    return !failed;
}

void war_reader_seek(WarBurstReader& r, uint64_t at) {
    if (at >= r.block_at && at < r.block_at + r.got) {
        r.used = static_cast<size_t>(at - r.block_at);
        return;
    }
    r.block_at = at;
    r.used = r.got = 0;
    if (common::stream_seek(r.file, static_cast<int64_t>(at), SEEK_SET) != static_cast<int64_t>(at)) r.failed = true;
}

bool war_reader_next(WarBurstReader& r, Burst& b) {
    if (r.failed) return false;
    war_reader_run(r, true);
    if (!war_reader_fill(r)) return false;
    b.start = r.block_at + r.used;
    b.length = burst_count(war_reader_run(r, false));
    const uint64_t gap = war_reader_run(r, true);
    // a silence that runs to the end of the war file is no gap between bursts
    b.gap = war_reader_fill(r) ? burst_count(gap) : open_gap;
    return true;
}

void stretch_bits_start(StretchBits& b, WarBurstReader& reader, const WarStretch& s, const BitWindows& w) {
    b = StretchBits();
    b.reader = &reader;
    b.stretch = &s;
    b.w = w;
    b.stream_end = reader.samples;
    if (!s.held) war_reader_seek(reader, s.start);
}

bool stretch_bits_next(StretchBits& b, SideBit& out) {
    const uint64_t nplat = b.w.nplat > 0 ? static_cast<uint64_t>(b.w.nplat) : 0;
    while (!b.done) {
        Burst u;
        bool have = b.next < b.stretch->bursts;
        if (have) {
            if (b.stretch->held) {
                u = b.stretch->kept[b.next];
            } else {
                have = war_reader_next(*b.reader, u);
            }
        }
        if (!have) {
            // the last burst's gap closes its bit when it is at least nplat
            b.done = true;
            if (!b.begun) return false;
            const uint64_t closer = b.last_gap == open_gap ? b.stream_end : b.last_end + b.last_gap;
            if (closer - b.last_end < nplat) return false;
            const int64_t length = static_cast<int64_t>(b.last_end - b.bit_start) + b.w.nfill;
            out = SideBit{classify_length(b.w, length), b.bit_start, closer, length};
            return true;
        }
        ++b.next;
        if (!b.begun) {
            b.begun = true;
            b.bit_start = u.start;
            b.last_end = u.start + u.length;
            b.last_gap = u.gap;
            continue;
        }
        const bool closes = b.last_gap >= nplat;
        const uint64_t bit_start = b.bit_start;
        const uint64_t last_end = b.last_end;
        b.last_end = u.start + u.length;
        b.last_gap = u.gap;
        if (closes) {
            b.bit_start = u.start;
            const int64_t length = static_cast<int64_t>(last_end - bit_start) + b.w.nfill;
            out = SideBit{classify_length(b.w, length), bit_start, u.start, length};
            return true;
        }
    }
    return false;
}

}  // namespace tapereader
