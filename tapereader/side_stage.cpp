// -s: the side's bit file, its programs' P files and listings, the notes
// where pauses and lengths disagree, and the table.
#include "tapereader/side_stage.h"

#include <cinttypes>
#include <cstdio>
#include <map>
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

namespace tapereader {

namespace {

// Bytes of the war or bit file read at a time.
constexpr size_t side_block_bytes = 65536;

// The bursts of the whole war file and the index of its end byte.
struct WarBursts {
    std::vector<Burst> bursts;
    uint64_t stream_end = 0;
};

// reads the war file at path into w; false after the message when it cannot be read.
bool read_war_bursts(const std::string& path, WarBursts& w) {
    common::InputFile in;
    if (!in.open(path)) return false;
    FILE* f = in.get();
    const int64_t length = common::stream_length(f);
    BurstTally t;
    tally_init(t, SIZE_MAX);
    std::vector<unsigned char> block(side_block_bytes);
    uint64_t left = length > 0 ? static_cast<uint64_t>(length) - 1 : 0;  // the end byte is no sample
    size_t got;
    while (left > 0 && (got = fread(block.data(), 1, left < block.size() ? left : block.size(), f)) > 0) {
        tally_war_values(t, block.data(), got);
        left -= got;
    }
    const bool failed = in.read_failed() || length < 0;
    in.close();
    if (failed) {
        common::report_file(common::msg_cant_read, path);
        return false;
    }
    tally_finish(t);
    w.bursts.swap(t.bursts);
    w.stream_end = t.pos;
    return true;
}

// reads the bit characters ('0', '1', '?') of the bit file at path.
bool read_bit_chars(const std::string& path, std::vector<SideBit>& bits) {
    common::InputFile in;
    if (!in.open(path)) return false;
    std::vector<char> block(side_block_bytes);
    size_t got;
    while ((got = fread(block.data(), 1, block.size(), in.get())) > 0)
        for (size_t i = 0; i < got; ++i)
            if (block[i] == bit_zero || block[i] == bit_one || block[i] == bit_unknown)
                bits.push_back(SideBit{block[i], bits.size(), bits.size()});
    const bool failed = in.read_failed();
    in.close();
    if (failed) common::report_file(common::msg_cant_read, path);
    return !failed;
}

// writes the bits of every segment, in order, as the side's bit file (never
// over one of inputs); false after the message.
bool write_side_bits(const std::string& path, const std::vector<std::string>& inputs,
                     const std::vector<SideSegment>& segments) {
    common::OutputFile f;
    if (!f.open(path, inputs, common::msg_bit_over_input, "w")) return false;
    BitWriter out;
    out.file = f.get();
    for (const SideSegment& s : segments)
        for (const SideBit& b : s.bits) put_bit_char(out, b.c);
    if (!f.commit()) {
        common::report_file(common::msg_cant_write, path);
        return false;
    }
    return true;
}

// returns the segments of bits split by the programs' own lengths only (no
// pause is known, so none is said to be missing between them).
std::vector<SideSegment> split_by_lengths(const std::vector<SideBit>& bits) {
    std::vector<SideSegment> segments =
        split_side(1, [&bits](size_t, size_t) -> const std::vector<SideBit>& { return bits; });
    for (SideSegment& s : segments) s.split_by_length = false;
    return segments;
}

// returns the bytes of a program's bits after its name, by the -i/-o rules,
// printing an "error at cnt" line for every '?' left out and counting them.
std::vector<unsigned char> program_bytes(const DecoderOptions& opt, const SideSegment& s,
                                         int64_t& errors) {
    PAssembler a;
    a.skip = static_cast<int64_t>(s.header.name_bytes);
    for (const SideBit& b : s.bits) {
        if (!feed_p_byte(opt, a, b.c)) continue;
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
// bits of every segment begin at the sample (or bit index) they hold.
// repairs, when given, holds what repair by structure changed in each segment.
bool write_programs(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
                    const std::vector<SideSegment>& segments, const std::vector<BitTiming>& timings,
                    SideResult& side, const std::vector<std::vector<BitRepair>>* repairs = nullptr) {
    std::map<std::string, int32_t> seen;  // saved names met so far
    uint64_t bit_index = 0;
    bool ok = true;
    for (size_t segment = 0; segment < segments.size(); ++segment) {
        const SideSegment& s = segments[segment];
        static const std::vector<BitRepair> none;
        const std::vector<BitRepair>& repaired = repairs ? (*repairs)[segment] : none;
        const uint64_t first_bit = bit_index;
        bit_index += s.bits.size();
        const uint64_t start = s.bits.empty() ? 0 : s.bits.front().sample;
        const uint64_t end = s.bits.empty() ? 0 : s.bits.back().closer;
        if (!s.program) {
            StrayStretch st;
            st.start_sample = start;
            st.end_sample = end;
            st.start_bit = first_bit;
            st.end_bit = bit_index;
            st.bytes = static_cast<int64_t>(s.bits.size() / 8);
            side.strays.push_back(st);
            std::string whose = s.bits.size() == 1 ? "that belongs to no program" : "that belong to no program";
            if (s.follows_program && !side.programs.empty())
                whose = "after the end of program " + std::to_string(side.programs.back().number) + " (" +
                        side.programs.back().saved_name + ")";
            if (st.bytes == 0)  // fewer bits than a byte
                printf("*** note *** stray bits at %s: %zu bit%s %s, not written\n", place_of(start, side.rate).c_str(),
                       s.bits.size(), s.bits.size() == 1 ? "" : "s", whose.c_str());
            else
                printf("*** note *** stray bytes at %s: %" PRId64 " byte%s (%zu bits) %s, not written\n",
                       place_of(start, side.rate).c_str(), st.bytes, st.bytes == 1 ? "" : "s", s.bits.size(),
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
        if (s.timing_block < timings.size()) p.timing = timings[s.timing_block];
        for (const SideBit& b : s.bits)
            if (b.c == bit_unknown) ++p.unknown_bits;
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
            bytes = program_bytes(opt, s, p.assembly_errors);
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
            p.bytes = static_cast<int64_t>(program_bytes(DecoderOptions(), s, unused).size());
            p.verdict = verdict_reused;
        }
        // the repairs made in its bits, after the program's other lines
        fputs(repair_lines(repaired, names.bit_path).c_str(), stdout);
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
    return ok;
}

// repairs the bits of every program of the segments by its structure; the
// repairs of each segment go to repairs (bits counted over the whole side as decoded).
void repair_segments(std::vector<SideSegment>& segments, std::vector<std::vector<BitRepair>>& repairs) {
    repairs.assign(segments.size(), {});
    int64_t first = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
        SideSegment& s = segments[k];
        const int64_t at = first;
        first += static_cast<int64_t>(s.bits.size());
        if (!s.program) continue;
        std::vector<char> chars;
        for (const SideBit& b : s.bits) chars.push_back(b.c);
        std::vector<size_t> origin;
        repairs[k] = repair_program(chars, at, &origin);
        if (repairs[k].empty()) continue;
        std::vector<SideBit> bits;
        for (size_t i = 0; i < chars.size(); ++i) {
            bits.push_back(s.bits[origin[i]]);
            bits.back().c = chars[i];
        }
        s.bits.swap(bits);
    }
}

// returns the unknown-bit lines of the segments' bits, as the bit stage prints them.
void print_unknown_bits(const std::vector<SideSegment>& segments) {
    for (const SideSegment& s : segments)
        for (const SideBit& b : s.bits)
            if (b.c == bit_unknown) printf("unknown bit, nsample=%" PRIu64 " in war file\n", b.closer);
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
                         ReportCollector* report, BurstTally* war_tally) {
    WarBursts war;
    if (war_tally && !war_tally->bursts.empty()) {
        war.bursts.swap(war_tally->bursts);
        war.stream_end = war_tally->pos;
    } else if (!read_war_bursts(names.war_path, war)) {
        return false;
    }
    const GapMeasure gaps = measure_gaps(war.bursts.data(), war.bursts.size());
    const std::vector<SideBlock> blocks = side_blocks(war.bursts.data(), war.bursts.size(), gaps);
    // each stretch's own timing, where it has enough bursts to measure
    std::vector<BitTiming> timings;
    for (const SideBlock& b : blocks) {
        BitTiming t = global;
        if (b.end - b.first >= own_timing_bursts) {
            const BitTiming own = timing_from_bursts(war.bursts.data() + b.first, b.end - b.first);
            if (own.n0 != 0 && own.n1 != 0) t = own;
        }
        timings.push_back(t);
    }
    std::map<std::pair<size_t, size_t>, std::vector<SideBit>> read;
    const BlockBits bits = [&](size_t k, size_t t) -> const std::vector<SideBit>& {
        // the split asks for blocks in order and holds at most the one before:
        // the bits of earlier blocks are let go
        while (!read.empty() && read.begin()->first.first + 1 < k) read.erase(read.begin());
        auto hit = read.emplace(std::make_pair(k, t), std::vector<SideBit>());
        if (hit.second)
            classify_bursts(war.bursts.data(), blocks[k].first, blocks[k].end, make_windows(timings[t], opt.k),
                            war.stream_end, hit.first->second);
        return hit.first->second;
    };
    std::vector<SideSegment> segments = split_side(blocks.size(), bits);
    read.clear();
    std::vector<Burst>().swap(war.bursts);  // the segments hold every bit now

    const bool make = opt.overwrite_bit || !can_reuse(opt, names.bit_path);
    std::vector<std::vector<BitRepair>> repairs(segments.size());
    std::vector<SideSegment> as_decoded;  // for the report: the bits before repair
    bool placed = true;  // the bits lie where the recording holds them
    if (make) {
        printf("... creating bit file %s\n", names.bit_path.c_str());
        print_unknown_bits(segments);
        // the side's bit file holds the bits as decided: repairs by structure included
        if (report) as_decoded = segments;
        if (repair_wanted(opt, global)) repair_segments(segments, repairs);
        if (!write_side_bits(names.bit_path, {input, names.war_path}, segments)) return false;
    } else {
        printf("... using existing file %s\n", names.bit_path.c_str());
        std::vector<SideBit> kept;
        if (!read_bit_chars(names.bit_path, kept)) return false;
        size_t total = 0;
        for (const SideSegment& s : segments) total += s.bits.size();
        if (kept.size() == total) {
            // the same bits, perhaps mended by hand: the pauses still place them
            size_t i = 0;
            for (SideSegment& s : segments)
                for (SideBit& b : s.bits) b.c = kept[i++].c;
        } else {
            printf("*** note *** the bit file %s holds other bits than the recording: split by lengths only\n",
                   names.bit_path.c_str());
            segments = split_by_lengths(kept);
            side.rate = 0;
            placed = false;
        }
    }
    if (report) {
        collector_set_timing(*report, opt, global, make_windows(global, opt.k), make);
        report->side_bits = placed;
        if (placed)
            for (const SideSegment& s : make ? as_decoded : segments)
                for (const SideBit& b : s.bits)
                    collector_add_side_bit(*report, b.c, static_cast<int64_t>(b.sample),
                                           static_cast<int64_t>(b.closer), b.length);
        // the repairs are problems to show, each where its unknown bit was
        for (const std::vector<BitRepair>& list : repairs)
            for (const BitRepair& r : list) collector_add_repair(*report, r.bit, r.count, r.as, r.p_offset, r.rule);
    }
    if (repairs.size() != segments.size()) repairs.assign(segments.size(), {});  // split again by lengths
    return write_programs(opt, names, input, segments, timings, side, &repairs);
}

bool side_from_bits(const DecoderOptions& opt, const DecoderNames& names,
                    const std::string& input, SideResult& side) {
    std::vector<SideBit> bits;
    if (!read_bit_chars(names.bit_path, bits)) return false;
    side.rate = 0;
    return write_programs(opt, names, input, split_by_lengths(bits), {}, side);
}

int side_stage(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
               const BitTiming* timing, SideResult* result, ReportCollector* report,
               BurstTally* war_tally) {
    SideResult side;
    bool ok;
    if (timing) {
        side.rate = names.stream_input ? 0 : side_recording_rate(opt, input);
        ok = side_from_recording(opt, names, input, *timing, side, report, war_tally);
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
    std::vector<SideBit> rest;
    for (size_t i = static_cast<size_t>(length); i < p.size(); ++i)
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
    WarBursts war;
    if (read_war_bursts(names.war_path, war)) {
        std::vector<SideBit> bits;
        classify_bursts(war.bursts.data(), 0, war.bursts.size(), make_windows(timing, opt.k), war.stream_end, bits);
        const size_t index = 8 * (names.ZxName.size() + static_cast<size_t>(length));
        if (index < bits.size()) at = side_time(bits[index].sample, rate);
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
