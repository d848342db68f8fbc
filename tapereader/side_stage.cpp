// -s: the side's bit file, its programs' P files and listings, the notes
// where pauses and lengths disagree, and the table.
#include "tapereader/side_stage.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/checked_file.h"
#include "common/file_check.h"
#include "tapereader/assembly.h"
#include "tapereader/burst_timing.h"
#include "tapereader/classifier.h"
#include "tapereader/damage.h"
#include "tapereader/listing.h"
#include "tapereader/naming.h"
#include "tapereader/repair.h"
#include "tapereader/report_collect.h"
#include "tapereader/sample_source.h"
#include "tapereader/side_split.h"
#include "tapereader/side_war.h"

namespace tapereader {

namespace {

// Bytes of the bit file read at a time.
constexpr size_t side_block_bytes = 65536;

// Reads the bit characters ('0', '1', '?') of a bit file in order.
struct BitCharReader {
    common::InputFile in;
    std::vector<char> block;
    size_t used = 0, got = 0;
};

// opens the bit file at path for r; false after the message.
bool bit_chars_open(BitCharReader& r, const std::string& path) {
    if (!r.in.open(path)) return false;
    r.block.resize(side_block_bytes);
    r.used = r.got = 0;
    return true;
}

// reads the next bit character into c; false at the end of the file.
bool bit_chars_next(BitCharReader& r, char& c) {
    for (;;) {
        while (r.used < r.got) {
            c = r.block[r.used++];
            if (c == bit_zero || c == bit_one || c == bit_unknown) return true;
        }
        r.used = 0;
        r.got = fread(r.block.data(), 1, r.block.size(), r.in.get());
        if (r.got == 0) return false;
    }
}

// closes r; false after the message when a read failed.
bool bit_chars_close(BitCharReader& r, const std::string& path) {
    const bool failed = r.in.read_failed();
    r.in.close();
    if (failed) common::report_file(common::msg_cant_read, path);
    return !failed;
}

// returns the bit characters of the bit file at path in count; false after the message.
bool count_bit_chars(const std::string& path, size_t& count) {
    BitCharReader r;
    if (!bit_chars_open(r, path)) return false;
    count = 0;
    char c;
    while (bit_chars_next(r, c)) ++count;
    return bit_chars_close(r, path);
}

// The stretches of a side's war file between pauses, read one after
// another as the split asks for them; only those it may still ask for are kept.
struct WarBlocks : SideBlocks {
    std::string path;
    BitTiming global;
    int32_t k = 0;                 // the acceptance-window option
    uint64_t pause = UINT64_MAX;   // the shortest pause between stretches (samples)
    WarBurstReader scan;           // reads each stretch once, in order
    std::map<size_t, WarStretch> kept;
    size_t loaded = 0;             // stretches read so far
    bool more = false;             // a stretch begins at next_start
    uint64_t next_start = 0;
    bool failed = false;           // a read of the war file failed

    bool exists(size_t n) override;
    BitPull open(size_t n, size_t t) override;
    void release_before(size_t n) override;
};

// Bursts gathered before they are counted, a piece at a time.
constexpr size_t burst_piece = 4096;

// reads the next stretch of w from w.next_start into s: its bursts up to a
// pause or the end, the gaps and periods of its own timing.
void load_stretch(WarBlocks& w, WarStretch& s) {
    s = WarStretch();
    s.start = w.next_start;
    s.held = true;
    GapCounts gaps;
    std::vector<Burst> piece;
    war_reader_seek(w.scan, s.start);
    Burst b;
    bool ended = true;
    while (war_reader_next(w.scan, b)) {
        ++s.bursts;
        if (s.held) {
            // one burst more than may be held: let them go before the vector would grow past the bound
            if (s.kept.size() == held_bursts_max) {
                s.held = false;
                std::vector<Burst>().swap(s.kept);
            } else {
                // a long stretch gets the bound's room at once: growing by doubling held the old and the new
                if (s.kept.size() == burst_piece) s.kept.reserve(held_bursts_max);
                s.kept.push_back(b);
            }
        }
        piece.push_back(b);
        if (piece.size() == burst_piece) {
            gap_counts_add(gaps, piece.data(), piece.size());
            piece.clear();
        }
        if (b.gap != open_gap && b.gap >= w.pause) {
            ended = false;
            w.next_start = b.start + b.length + b.gap;
            break;
        }
    }
    gap_counts_add(gaps, piece.data(), piece.size());
    if (w.scan.failed) w.failed = true;
    w.more = !ended;
    // its own timing, where it has enough bursts to measure
    s.timing = w.global;
    if (s.bursts < own_timing_bursts) return;
    BitTiming own;
    if (s.held) {
        own = timing_from_bursts(s.kept.data(), s.kept.size());
    } else {
        PeriodCounts periods;
        period_counts_start(periods, gap_counts_measure(gaps));
        war_reader_seek(w.scan, s.start);
        piece.clear();
        for (size_t i = 0; i < s.bursts && war_reader_next(w.scan, b); ++i) {
            piece.push_back(b);
            if (piece.size() == burst_piece) {
                period_counts_add(periods, piece.data(), piece.size());
                piece.clear();
            }
        }
        period_counts_add(periods, piece.data(), piece.size());
        own = period_counts_timing(periods);
        if (w.scan.failed) w.failed = true;
    }
    if (own.n0 != 0 && own.n1 != 0) s.timing = own;
}

bool WarBlocks::exists(size_t n) {
    while (loaded <= n) {
        if (!more) return false;
        load_stretch(*this, kept[loaded]);
        ++loaded;
    }
    return kept.count(n) > 0 || n < loaded;
}

void WarBlocks::release_before(size_t n) {
    while (!kept.empty() && kept.begin()->first < n) kept.erase(kept.begin());
}

BitPull WarBlocks::open(size_t n, size_t t) {
    exists(n);
    // a program read on into stretch n: the bursts of the stretches before it are read
    if (t < n)
        for (auto& e : kept)
            if (e.first < n && e.second.held) {
                e.second.held = false;
                std::vector<Burst>().swap(e.second.kept);
            }
    const WarStretch& s = kept.at(n);
    struct Reading {
        WarBurstReader reader;
        StretchBits bits;
    };
    std::shared_ptr<Reading> r = std::make_shared<Reading>();
    if (!s.held && !war_reader_open(r->reader, path)) {
        failed = true;
        return [](SideBit&) { return false; };
    }
    r->reader.samples = scan.samples;
    stretch_bits_start(r->bits, r->reader, s, make_windows(kept.at(t).timing, k));
    bool* fail = &failed;
    const std::string* name = &path;
    return [r, fail, name](SideBit& b) {
        if (stretch_bits_next(r->bits, b)) return true;
        if (r->reader.file && !war_reader_close(r->reader, *name)) *fail = true;
        return false;
    };
}

// opens the war file at path for the split of a side read with the timing
// global (and option k): measures the gaps of the whole recording for its
// pauses. False after the message when it cannot be read.
bool war_blocks_open(WarBlocks& w, const std::string& path, const BitTiming& global, int32_t k) {
    w.path = path;
    w.global = global;
    w.k = k;
    if (!war_reader_open(w.scan, path)) return false;
    GapCounts gaps;
    std::vector<Burst> piece;
    Burst b;
    bool any = false;
    while (war_reader_next(w.scan, b)) {
        any = true;
        piece.push_back(b);
        if (piece.size() == burst_piece) {
            gap_counts_add(gaps, piece.data(), piece.size());
            piece.clear();
        }
    }
    gap_counts_add(gaps, piece.data(), piece.size());
    if (w.scan.failed) {
        war_reader_close(w.scan, path);
        return false;
    }
    const GapMeasure m = gap_counts_measure(gaps);
    w.pause = m.usual > 0 ? pause_gaps * static_cast<uint64_t>(m.usual) : UINT64_MAX;
    w.more = any;
    w.next_start = 0;
    return true;
}

// The bits of a bit file as one block, each at its own index.
struct BitFileBlocks : SideBlocks {
    std::string path;
    bool failed = false;
    bool exists(size_t n) override { return n == 0; }
    BitPull open(size_t, size_t) override {
        std::shared_ptr<BitCharReader> r = std::make_shared<BitCharReader>();
        if (!bit_chars_open(*r, path)) {
            failed = true;
            return [](SideBit&) { return false; };
        }
        bool* fail = &failed;
        const std::string* name = &path;
        uint64_t index = 0;
        return [r, fail, name, index](SideBit& b) mutable {
            char c;
            if (!bit_chars_next(*r, c)) {
                if (r->in.get() && !bit_chars_close(*r, *name)) *fail = true;
                return false;
            }
            b = SideBit{c, index, index, 0};
            ++index;
            return true;
        };
    }
};

// What the side's first pass keeps of a segment for writing its program:
// the segment without its bits, the timing that read it, the repairs made in it.
struct SegmentInfo {
    SideSegment segment;
    bool timed = false;
    BitTiming timing;
    std::vector<BitRepair> repairs;
    std::vector<BitRepair> unrepaired;  // with --no-repair: the doubtful bits repair would have read otherwise
    std::vector<StructureFault> broken; // the rules the program still breaks once repaired, no '?' left
};

// returns what of s the writing of programs needs, its bits let go.
SegmentInfo info_of(SideSegment& s) {
    SegmentInfo i;
    std::vector<SideBit>().swap(s.bits);
    i.segment = std::move(s);
    return i;
}

// returns the segments of the bit file at path split by the programs' own
// lengths only (no pause is known, so none is said to be missing between
// them); false after the message when it cannot be read.
bool split_by_lengths(const std::string& path, std::vector<SegmentInfo>& infos) {
    BitFileBlocks blocks;
    blocks.path = path;
    SegmentSink sink;
    sink.bit = [](const SideBit&, bool) {};
    sink.segment = [&infos](SideSegment& s) {
        s.split_by_length = false;
        infos.push_back(info_of(s));
    };
    split_side(blocks, sink);
    return !blocks.failed;
}

// returns the bytes of a program's bit characters after its name, by the
// -i/-o rules, printing an "error at cnt" line for every '?' left out and counting them.
std::vector<unsigned char> program_bytes(const DecoderOptions& opt, const std::vector<char>& chars,
                                         size_t name_bytes, int64_t& errors) {
    PAssembler a;
    a.skip = static_cast<int64_t>(name_bytes);
    for (char c : chars) {
        if (!feed_p_byte(opt, a, c)) continue;
        const int64_t cnt = static_cast<int64_t>(a.image.size());
        printf("error at cnt=%" PRId64 " (0x%04" PRIX64 ")\n", cnt, cnt);
    }
    errors = a.errors;
    return a.image;
}

// writes bytes as the P file at path (never over one of inputs); false after the message.
bool write_p(const std::string& path, const std::vector<std::string>& inputs, const std::vector<unsigned char>& bytes) {
    common::OutputFile f;
    if (!f.open(path, inputs, common::msg_p_over_input)) return false;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f.get());
    if (!f.commit()) {
        common::report_file(common::msg_cant_write, path);
        return false;
    }
    return true;
}

// returns where a segment's first bit lies, as the notes write it.
std::string place_of(uint64_t sample, int32_t rate) {
    if (rate <= 0) return "bit " + std::to_string(sample);
    return side_time(sample, rate) + " (sample " + std::to_string(sample) + ")";
}

// writes the programs of the segments, prints the notes; fills side. The
// bits of the segments are those of the side's bit file, in order; each
// segment holds the sample (or bit index) where its bits begin and end.
bool write_programs(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
                    const std::vector<SegmentInfo>& infos, SideResult& side) {
    BitCharReader bit_file;
    if (!infos.empty() && !bit_chars_open(bit_file, names.bit_path)) return false;
    std::map<std::string, int32_t> seen;  // saved names met so far
    uint64_t bit_index = 0;
    bool ok = true;
    std::vector<char> chars;
    for (const SegmentInfo& info : infos) {
        const SideSegment& s = info.segment;
        const std::vector<BitRepair>& repaired = info.repairs;
        const uint64_t first_bit = bit_index;
        bit_index += s.bit_count;
        // the segment's bit characters as the bit file holds them
        chars.clear();
        char c;
        for (size_t i = 0; i < s.bit_count && bit_chars_next(bit_file, c); ++i)
            if (s.program) chars.push_back(c);
        const uint64_t start = s.bit_count == 0 ? 0 : s.first_sample;
        const uint64_t end = s.bit_count == 0 ? 0 : s.last_closer;
        if (!s.program) {
            StrayStretch st;
            st.start_sample = start;
            st.end_sample = end;
            st.start_bit = first_bit;
            st.end_bit = bit_index;
            st.bytes = static_cast<int64_t>(s.bit_count / 8);
            side.strays.push_back(st);
            std::string whose = s.bit_count == 1 ? "that belongs to no program" : "that belong to no program";
            if (s.follows_program && !side.programs.empty())
                whose = "after the end of program " + std::to_string(side.programs.back().number) + " (" +
                        side.programs.back().saved_name + ")";
            if (st.bytes == 0)  // fewer bits than a byte
                printf("*** note *** stray bits at %s: %zu bit%s %s, not written\n", place_of(start, side.rate).c_str(),
                       s.bit_count, s.bit_count == 1 ? "" : "s", whose.c_str());
            else
                printf("*** note *** stray bytes at %s: %" PRId64 " byte%s (%zu bits) %s, not written\n",
                       place_of(start, side.rate).c_str(), st.bytes, st.bytes == 1 ? "" : "s", s.bit_count,
                       whose.c_str());
            continue;
        }
        SideProgram p;
        p.repairs = static_cast<int64_t>(repaired.size());
        p.number = static_cast<int32_t>(side.programs.size()) + 1;
        p.saved_name = s.header.name;
        p.start_sample = start;
        p.end_sample = end;
        p.start_bit = first_bit;
        p.end_bit = bit_index;
        if (info.timed) p.timing = info.timing;
        for (char b : chars)
            if (b == bit_unknown) ++p.unknown_bits;
        const int32_t count = ++seen[s.header.name];
        p.p_path = side_p_path(opt, names.pathbuf, s.header.name, p.number, count);
        const std::string label = std::to_string(p.number) + " (" + s.header.name + ")";
        if (s.split_by_length)
            printf("*** note *** program %s follows the one before with no pause: split by its length\n",
                   label.c_str());
        for (uint64_t at : s.pauses_inside)
            printf("*** note *** a pause before %s lies inside program %s: its length says it goes on\n",
                   place_of(at, side.rate).c_str(), label.c_str());
        if (s.short_at_pause)
            printf("*** note *** program %s ends at a pause before its length: the next program begins there\n",
                   label.c_str());

        if (opt.use_saved_name)
            printf("pathbuf=[%s] ZxName=[%s]\n", names.pathbuf.c_str(), s.header.name.c_str());
        if (common::refuse_output(p.p_path, {names.bit_path, input, names.war_path}, common::msg_p_over_input))
            return false;
        std::vector<unsigned char> bytes;
        if (opt.overwrite_p || !can_reuse(opt, p.p_path)) {
            printf("... creating P file %s\n", p.p_path.c_str());
            bytes = program_bytes(opt, chars, s.header.name_bytes, p.assembly_errors);
            if (p.assembly_errors > 0)
                fprintf(stderr, "** aborted because of %" PRId64 " error(s) !! (use -i or -o to try again)\n",
                        p.assembly_errors);
            if (!write_p(p.p_path, {names.bit_path, input, names.war_path}, bytes)) return false;
            p.written = true;
            p.bytes = static_cast<int64_t>(bytes.size());
            // bits lost in a pause inside it make a program short, not cut off
            const bool cut_off = s.cut_off && s.pauses_inside.empty();
            p.verdict = cut_off ? verdict_cut_off : program_looks_whole(bytes) ? verdict_whole : verdict_damaged;
            p.odd_layout = !saved_program_layout(bytes);
        } else {
            printf("... using existing file %s\n", p.p_path.c_str());
            int64_t unused = 0;
            p.bytes = static_cast<int64_t>(program_bytes(DecoderOptions(), chars, s.header.name_bytes, unused).size());
            p.verdict = verdict_reused;
        }
        // the repairs made in its bits, after the program's other lines
        fputs(repair_lines(repaired, names.bit_path).c_str(), stdout);
        if (!info.unrepaired.empty() && p.written) {
            if (p.verdict == verdict_whole) p.verdict = verdict_damaged;
            printf("*** warning *** %s may be damaged: %s\n", p.p_path.c_str(),
                   unrepaired_sign(info.unrepaired, names.bit_path).c_str());
        }
        if (!info.broken.empty() && p.written) {
            if (p.verdict == verdict_whole) p.verdict = verdict_damaged;
            printf("*** warning *** %s may be damaged: %s\n", p.p_path.c_str(), broken_sign(info.broken).c_str());
        }
        if (opt.listing) {
            // the listing is named after the program's own P file
            DecoderNames own = names;
            DecoderOptions lst = opt;
            lst.use_saved_name = true;
            own.pathbuf.clear();
            own.p_path = p.p_path;
            own.ZxName = p.p_path.size() > 2 ? p.p_path.substr(0, p.p_path.size() - 2) : p.p_path;
            ok = listing_stage(lst, own, input, false, repair_summary(repaired)) && ok;
        }
        side.programs.push_back(p);
    }
    if (!infos.empty() && !bit_chars_close(bit_file, names.bit_path)) return false;
    return ok;
}

// Bits of a program whose places the first pass keeps at each end: repair
// by structure drops at most two characters for each unknown bit it
// decides, so the first bit as repaired lies among these, and the last.
constexpr size_t edge_bits = 4 * repair_unknown_max + 8;

// The first pass over a side read from its recording: every bit passed on
// as it comes, each program's bit characters kept until it ends.
struct FirstPass {
    const DecoderOptions* opt = nullptr;
    WarBlocks* blocks = nullptr;
    bool print_unknown = false;        // the bit stage's line for every '?'
    bool repair = false;               // repair by structure
    ReportCollector* report = nullptr; // gathers every bit (as decoded, or as the bit file holds it)
    BitWriter* out = nullptr;          // the side's bit file, as decided
    BitCharReader* kept = nullptr;     // the bit file reused: its characters stand for the decoded ones
    uint64_t decoded = 0;              // bits passed so far
    uint64_t segment_first = 0;        // the first bit of the segment under way
    uint64_t decided = 0;              // bits of the segments passed so far as the bit file holds them
    bool program_ends = false;         // the report keeps where the programs' last trains end as they come
    std::vector<char> chars;           // the program's bit characters so far
    const std::vector<BurstDoubt>* doubts = nullptr;  // the conditioning's doubtful bursts, in order
    size_t next_doubt = 0;             // the first not yet placed on a bit
    std::vector<DoubtfulBit> doubtful; // the program's decided bits among them
    std::vector<SideBit> head, tail;   // its first edge_bits bits, and its last (tail[i % edge_bits])
    std::vector<SegmentInfo> infos;
};

// returns bit i (of n) of the program under way, from the ends kept.
const SideBit& program_bit(const FirstPass& f, size_t i, size_t n) {
    if (i < f.head.size()) return f.head[i];
    if (i + edge_bits >= n && !f.tail.empty()) return f.tail[i % f.tail.size()];
    return i < n / 2 ? f.head.back() : f.tail[(n - 1) % f.tail.size()];
}

// passes one decoded bit of the side on.
void first_pass_bit(FirstPass& f, SideBit b, bool program) {
    ++f.decoded;
    if (f.kept) {
        char c;
        if (bit_chars_next(*f.kept, c)) b.c = c;
    }
    if (f.print_unknown && b.c == bit_unknown) printf("unknown bit, nsample=%" PRIu64 " in war file\n", b.closer);
    if (f.report)
        collector_add_side_bit(*f.report, b.c, static_cast<int64_t>(b.sample), static_cast<int64_t>(b.closer),
                               b.length);
    // the doubtful bursts whose middle comes before the next bit's first sample are this bit's
    while (f.doubts && f.next_doubt < f.doubts->size() &&
           ((*f.doubts)[f.next_doubt].start + (*f.doubts)[f.next_doubt].end) / 2 < b.closer) {
        const BurstDoubt& d = (*f.doubts)[f.next_doubt++];
        if (program && (b.c == bit_zero || b.c == bit_one))
            f.doubtful.push_back(DoubtfulBit{static_cast<int64_t>(f.chars.size()), d.confidence, d.kind});
    }
    if (!program) {
        if (f.out) put_bit_char(*f.out, b.c);
        // no program that comes later ends before the bits passed
        ++f.decided;
        if (f.program_ends) collector_keep_stretch_ends(*f.report, static_cast<int64_t>(f.decided));
        return;
    }
    const size_t i = f.chars.size();
    f.chars.push_back(b.c);
    if (f.head.size() < edge_bits) f.head.push_back(b);
    if (f.tail.size() < edge_bits) f.tail.resize(edge_bits);
    f.tail[i % edge_bits] = b;
}

// ends the program s of the first pass: repairs its bits (or, in a
// conditioned run without repair, finds the doubtful bits repair would
// read otherwise, into unrepaired), writes them; broken gets the rules it
// still breaks once repaired.
void first_pass_program(FirstPass& f, SideSegment& s, std::vector<BitRepair>& repairs,
                        std::vector<BitRepair>& unrepaired, std::vector<StructureFault>& broken) {
    const int64_t at = static_cast<int64_t>(f.segment_first);
    if (f.repair) {
        const size_t n = f.chars.size();
        std::vector<size_t> origin;
        repairs = repair_program(f.chars, at, &origin, &f.doubtful);
        if (!repairs.empty()) {
            s.bit_count = f.chars.size();
            s.first_sample = f.chars.empty() ? 0 : program_bit(f, origin.front(), n).sample;
            s.last_closer = f.chars.empty() ? 0 : program_bit(f, origin.back(), n).closer;
            broken = rules_broken_after_repair(f.chars);
        }
    } else if (f.doubts && !f.doubtful.empty()) {
        std::vector<char> as_read = f.chars;
        for (const BitRepair& r : repair_program(as_read, at, nullptr, &f.doubtful))
            if (doubtful_repair(r)) unrepaired.push_back(r);
    }
    if (f.out)
        for (char c : f.chars) put_bit_char(*f.out, c);
    f.decided += f.chars.size();
    if (f.program_ends) {
        collector_want_stretch_end(*f.report, static_cast<int64_t>(f.decided) - 1);
        collector_keep_stretch_ends(*f.report, static_cast<int64_t>(f.decided));
    }
    f.chars.clear();
    f.doubtful.clear();
    f.head.clear();
    f.tail.clear();
}

// runs the first pass f over the side's war file.
void first_pass(FirstPass& f) {
    SegmentSink sink;
    sink.bit = [&f](const SideBit& b, bool program) { first_pass_bit(f, b, program); };
    sink.segment = [&f](SideSegment& s) {
        std::vector<BitRepair> repairs, unrepaired;
        std::vector<StructureFault> broken;
        if (s.program) first_pass_program(f, s, repairs, unrepaired, broken);
        f.segment_first = f.decoded;
        SegmentInfo info = info_of(s);
        info.timed = true;
        info.timing = f.blocks->kept.at(info.segment.timing_block).timing;
        info.repairs.swap(repairs);
        info.unrepaired.swap(unrepaired);
        info.broken.swap(broken);
        f.infos.push_back(std::move(info));
    };
    split_side(*f.blocks, sink);
}

}  // namespace

std::string side_p_path(const DecoderOptions& opt, const std::string& pathbuf,
                        const std::string& ZxName, int32_t number, int32_t name_count) {
    if (!opt.use_saved_name) {
        std::string stem = opt.given_p_name;
        const size_t n = stem.size();
        if (n >= 2 && stem[n - 2] == '.' && (stem[n - 1] == 'p' || stem[n - 1] == 'P')) stem.resize(n - 2);
        return stem + "-" + std::to_string(number) + ".p";
    }
    if (name_count <= 1) return pathbuf + ZxName + ".p";
    return pathbuf + ZxName + "-" + std::to_string(name_count) + ".p";
}

std::string side_time(uint64_t sample, int32_t rate) {
    if (rate <= 0) return "-";
    const uint64_t millis = (sample * 1000 + static_cast<uint64_t>(rate) / 2) / static_cast<uint64_t>(rate);
    char text[40];
    snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ".%03" PRIu64, millis / 60000, millis / 1000 % 60,
             millis % 1000);
    return text;
}

std::string side_table(const SideResult& side) {
    std::string out;
    char line[400];
    snprintf(line, sizeof line, "\nside: %zu program%s, %zu stray stretch%s\n", side.programs.size(),
             side.programs.size() == 1 ? "" : "s", side.strays.size(), side.strays.size() == 1 ? "" : "es");
    out += line;
    // from a bit file the place is the index of the program's first bit
    out += side.rate > 0 ? "  #  saved name        start      sample   bytes  unknown  errors  repairs  verdict  P file\n"
                         : "  #  saved name        start         bit   bytes  unknown  errors  repairs  verdict  P file\n";
    for (const SideProgram& p : side.programs) {
        const uint64_t at = side.rate > 0 ? p.start_sample : p.start_bit;
        snprintf(line, sizeof line, "%3d  %-14s %10s %11" PRIu64 " %7" PRId64 " %8" PRId64 " %7" PRId64
                 " %8" PRId64 "  %-8s %s\n",
                 p.number, p.saved_name.c_str(), side_time(p.start_sample, side.rate).c_str(), at, p.bytes,
                 p.unknown_bits, p.assembly_errors, p.repairs, verdict_word(p.verdict), p.p_path.c_str());
        out += line;
    }
    return out;
}

int32_t side_recording_rate(const DecoderOptions& opt, const std::string& path) {
    SampleSource src;
    if (!sample_source_open(src, path, opt)) return 0;
    sample_source_condition(src, opt);
    const int32_t rate = sample_source_conditioned_rate(src);
    sample_source_close(src);
    return rate;
}

bool side_from_recording(const DecoderOptions& opt, const DecoderNames& names,
                         const std::string& input, const BitTiming& global, SideResult& side,
                         ReportCollector* report, const std::vector<BurstDoubt>* doubts) {
    WarBlocks blocks;
    if (!war_blocks_open(blocks, names.war_path, global, opt.k)) return false;
    const bool make = opt.overwrite_bit || !can_reuse(opt, names.bit_path);
    FirstPass pass;
    pass.opt = &opt;
    pass.blocks = &blocks;
    std::vector<SegmentInfo> infos;
    if (make) {
        printf("... creating bit file %s\n", names.bit_path.c_str());
        // the side's bit file holds the bits as decided: repairs by structure included
        common::OutputFile f;
        const bool opened = f.open(names.bit_path, {input, names.war_path}, common::msg_bit_over_input, "w");
        BitWriter out;
        out.file = opened ? f.get() : nullptr;
        pass.print_unknown = true;
        pass.repair = repair_wanted(opt, global);
        pass.doubts = doubts;
        pass.out = opened ? &out : nullptr;
        if (report) {
            // the report sees the bits before repair
            collector_set_timing(*report, opt, global, make_windows(global, opt.k), true);
            report->side_bits = true;
            pass.report = report;
            pass.program_ends = true;
            collector_keep_stretch_ends(*report, 0);
        }
        first_pass(pass);
        war_reader_close(blocks.scan, names.war_path);
        if (blocks.failed || !opened) return false;
        if (!f.commit()) {
            common::report_file(common::msg_cant_write, names.bit_path);
            return false;
        }
        infos.swap(pass.infos);
        // the repairs are problems to show, each where its unknown bit was
        if (report)
            for (const SegmentInfo& i : infos)
                for (const BitRepair& r : i.repairs) collector_add_repair(*report, r.bit, r.count, r.as, r.p_offset, r.rule, r.was);
    } else {
        printf("... using existing file %s\n", names.bit_path.c_str());
        size_t kept = 0;
        if (!count_bit_chars(names.bit_path, kept)) return false;
        first_pass(pass);
        if (blocks.failed) return false;
        // the same bits, perhaps mended by hand: the pauses still place them
        const bool placed = kept == pass.decoded;
        if (report) collector_set_timing(*report, opt, global, make_windows(global, opt.k), false);
        if (placed) {
            infos.swap(pass.infos);
            if (report) {
                // every bit where the recording holds it, as the bit file has it
                report->side_bits = true;
                // the programs' ends are known: only theirs are kept
                int64_t end = 0;
                for (const SegmentInfo& i : infos) {
                    end += static_cast<int64_t>(i.segment.bit_count);
                    if (i.segment.program) collector_want_stretch_end(*report, end - 1);
                }
                collector_keep_stretch_ends(*report, INT64_MAX);
                blocks.release_before(SIZE_MAX);
                WarBlocks again;
                if (!war_blocks_open(again, names.war_path, global, opt.k)) return false;
                BitCharReader chars;
                if (!bit_chars_open(chars, names.bit_path)) return false;
                FirstPass shown;
                shown.opt = &opt;
                shown.blocks = &again;
                shown.report = report;
                shown.kept = &chars;
                first_pass(shown);
                war_reader_close(again.scan, names.war_path);
                if (again.failed || !bit_chars_close(chars, names.bit_path)) return false;
            }
        } else {
            printf("*** note *** the bit file %s holds other bits than the recording: split by lengths only\n",
                   names.bit_path.c_str());
            // the programs take the timing of the recording's first stretch
            const bool timed = !pass.infos.empty();
            const BitTiming first = timed ? pass.infos.front().timing : BitTiming();
            std::vector<SegmentInfo>().swap(pass.infos);
            if (!split_by_lengths(names.bit_path, infos)) return false;
            for (SegmentInfo& i : infos) {
                i.timed = timed;
                i.timing = first;
            }
            side.rate = 0;
            if (report) report->side_bits = false;
        }
        war_reader_close(blocks.scan, names.war_path);
    }
    return write_programs(opt, names, input, infos, side);
}

bool side_from_bits(const DecoderOptions& opt, const DecoderNames& names,
                    const std::string& input, SideResult& side) {
    std::vector<SegmentInfo> infos;
    if (!split_by_lengths(names.bit_path, infos)) return false;
    side.rate = 0;
    return write_programs(opt, names, input, infos, side);
}

int side_stage(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
               const BitTiming* timing, SideResult* result, ReportCollector* report,
               const std::vector<BurstDoubt>* doubts) {
    SideResult side;
    bool ok;
    if (timing) {
        side.rate = names.stream_input ? 0 : side_recording_rate(opt, input);
        ok = side_from_recording(opt, names, input, *timing, side, report, doubts);
    } else {
        ok = side_from_bits(opt, names, input, side);
    }
    if (result) *result = side;
    if (!ok) return 1;
    fputs(side_table(side).c_str(), stdout);
    if (opt.clean_up) clean_up_files(names);
    return 0;
}

std::string side_note(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
                      const BitTiming& timing) {
    if (opt.side || names.stream_input || timing.n0 == 0) return "";
    FILE* f = fopen(names.p_path.c_str(), "rb");
    if (!f) return "";
    // no more than any ZX81 program can be: a device or an endless file as
    // the P file is never read to its end
    std::vector<unsigned char> p;
    unsigned char block[side_block_bytes];
    size_t got;
    while (p.size() <= listing_max_bytes && (got = fread(block, 1, sizeof block, f)) > 0)
        p.insert(p.end(), block, block + got);
    fclose(f);
    if (p.size() < sysvar_bytes || p.size() > listing_max_bytes) return "";
    const int64_t length = static_cast<int64_t>(p[11] | p[12] << 8) - 0x4009;
    if (length <= 0 || static_cast<size_t>(length) >= p.size()) return "";
    const int32_t rate = side_recording_rate(opt, input);
    if (rate <= 0) return "";  // not conditioned: a plain run prints no note
    const int64_t extra = static_cast<int64_t>(p.size()) - length;
    // the bits a program's header can take are enough to tell whether one begins there
    std::vector<SideBit> rest;
    for (size_t i = static_cast<size_t>(length); i < p.size() && rest.size() < header_bits; ++i)
        for (int m = 0x80; m; m >>= 1) rest.push_back(SideBit{(p[i] & m) ? '1' : '0', 0, 0});
    ProgramHeader next;
    char line[300];
    if (!parse_header(rest, 0, rest.size(), false, next)) {
        snprintf(line, sizeof line,
                 "*** note *** %" PRId64 " byte%s follow%s the program's end: no program begins in them\n", extra,
                 extra == 1 ? "" : "s", extra == 1 ? "s" : "");
        return line;
    }
    // where the next program's name begins: its first bit, read as the bit stage read the recording
    std::string at = "?";
    WarBurstReader reader;
    if (war_reader_open(reader, names.war_path)) {
        WarStretch all;
        all.bursts = SIZE_MAX;
        StretchBits bits;
        stretch_bits_start(bits, reader, all, make_windows(timing, opt.k));
        const size_t index = 8 * (names.ZxName.size() + static_cast<size_t>(length));
        SideBit b;
        size_t n = 0;
        bool found = false;
        while (!found && stretch_bits_next(bits, b)) found = n++ == index;
        if (war_reader_close(reader, names.war_path) && found) at = side_time(b.sample, rate);
    }
    std::string upper = next.name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    snprintf(line, sizeof line,
             "*** note *** %" PRId64 " byte%s follow%s the program's end: the recording holds more programs "
             "(%s at %s); -s writes each to its own file\n",
             extra, extra == 1 ? "" : "s", extra == 1 ? "s" : "", upper.c_str(), at.c_str());
    return line;
}

}  // namespace tapereader
