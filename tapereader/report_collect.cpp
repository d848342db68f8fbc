// The decode report's facts, gathered by the stages' hooks, completed at the
// end of the run and written as the report page and the label track.
#include "tapereader/report_collect.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/checked_file.h"
#include "common/file_check.h"
#include "common/zx81.h"
#include "tapereader/assembly.h"
#include "tapereader/audio_frames.h"
#include "tapereader/classifier.h"
#include "tapereader/conditioner.h"
#include "tapereader/listing.h"
#include "tapereader/normalizer.h"
#include "tapereader/sample_source.h"
#include "tapereader/side.h"

namespace tapereader {

namespace {

// Offsets in a P file (its first byte is the ZX81 address 0x4009).
constexpr unsigned p_origin_address = 0x4009;
constexpr size_t d_file_at = 3, vars_at = 7, e_line_at = 11;  // system variables (little-endian words)
constexpr size_t program_at = 0x407D - p_origin_address;       // the first BASIC line

// Bytes of a BASIC line shown where a problem falls in it.
constexpr size_t place_line_bytes = 64;

// The ZX81's NEWLINE, which ends every BASIC line.
constexpr unsigned char line_end = 0x76;

// returns the bytes of a line's body before its final NEWLINE (all n when it has none).
size_t text_bytes(const unsigned char* body, size_t n) { return n > 0 && body[n - 1] == line_end ? n - 1 : n; }

// Samples read at a time when the recording is read again for the close-ups.
constexpr size_t reread_block = 65536;

// returns the little-endian word at p[off] as an offset into the P file.
int64_t offset_word(const std::vector<unsigned char>& p, size_t off) {
    return static_cast<int64_t>(p[off] | (p[off + 1] << 8)) - p_origin_address;
}

// merges pairs of strip buckets, so that each covers twice the samples.
void halve_strip(ReportCollector& c) {
    std::vector<StripBucket>& s = c.facts.strip;
    const size_t n = s.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        StripBucket b;
        b.low = std::min(s[2 * i].low, s[2 * i + 1].low);
        b.high = std::max(s[2 * i].high, s[2 * i + 1].high);
        s[i] = b;
    }
    if (s.size() % 2) s[n] = s.back();
    s.resize(n + s.size() % 2);
    const size_t m = c.war_signal.size() / 2;
    for (size_t i = 0; i < m; ++i) c.war_signal[i] = c.war_signal[2 * i] + c.war_signal[2 * i + 1];
    if (c.war_signal.size() % 2) c.war_signal[m] = c.war_signal.back();
    c.war_signal.resize(m + c.war_signal.size() % 2);
    c.facts.strip_step *= 2;
}

// returns true when the war file's sample at index lies in [first, end) of the problem's close-up.
void close_up_range(const ReportFacts& f, const ReportProblem& p, int64_t& first, int64_t& end) {
    const int64_t bit = std::max<int32_t>(f.n1, 8);
    if (p.kind == problem_dropout) {
        first = p.sample - 2 * bit;
        end = p.sample + std::min<int64_t>(p.length, close_up_max - 4 * bit) + 2 * bit;
    } else {
        first = (p.from >= 0 ? p.from : p.sample - 2 * bit) - bit;
        end = p.sample + bit;
    }
    first = std::max<int64_t>(first, 0);
    end = std::min(end, std::max<int64_t>(f.samples, first));
    if (end - first > close_up_max) first = end - close_up_max;
}

// reads the whole file at path; returns false when it cannot be read or is
// longer than any ZX81 program can be (a device, an endless file).
bool read_bytes(const std::string& path, std::vector<unsigned char>& bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t n;
    while (bytes.size() <= listing_max_bytes && (n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    const bool ok = ferror(f) == 0 && bytes.size() <= listing_max_bytes;
    fclose(f);
    if (!ok) bytes.clear();
    return ok;
}

// returns the listing's verdict line of p, without its line end.
std::string verdict_of(const std::vector<unsigned char>& p) {
    const std::string listing = list_program(p);
    const size_t at = listing.rfind("verdict: ");
    if (at == std::string::npos) return std::string();
    std::string v = listing.substr(at);
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

// returns the saved name whose first bit is bit first_bit of the bit file at
// path, as the ZX81 shows it ('?' read as 0, as the name reader reads it);
// empty when the bit file does not hold a whole name there.
std::string shown_saved_name(const std::string& path, int64_t first_bit) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::vector<unsigned char> name;
    ByteAssembler bits;
    int64_t seen = 0;
    bool done = false;
    char buf[65536];
    size_t got;
    while (!done && (got = fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < got && !done; ++i) {
            const int bit = name_bit_value(buf[i]);
            if (bit == no_bit || seen++ < first_bit) continue;
            const int byte = push_bit(bits, bit);
            if (byte < 0) continue;
            name.push_back(static_cast<unsigned char>(byte));
            done = (byte & zx81::inverse_bit) != 0 || name.size() >= zx_name_max;
        }
    }
    fclose(f);
    if (!done) return std::string();
    name.back() &= static_cast<unsigned char>(~zx81::inverse_bit);  // the end mark, no inverse character
    return list_line_text(name.data(), name.size());
}

// puts every problem in the order of the recording: by sample where it is
// known, then those known only by their place in the bit file.
void order_problems(std::vector<ReportProblem>& all) {
    std::stable_sort(all.begin(), all.end(), [](const ReportProblem& a, const ReportProblem& b) {
        if ((a.sample < 0) != (b.sample < 0)) return a.sample >= 0;
        if (a.sample >= 0) return a.sample < b.sample;
        return a.bit_index < b.bit_index;
    });
}

// fills the close-ups of the first problems from the recording at input (read
// again as the run read it) and from the war file.
void read_close_ups(ReportCollector& c, const DecoderOptions& opt, const DecoderNames& names,
                    const std::string& input) {
    ReportFacts& f = c.facts;
    const size_t shown = std::min(f.problems.size(), report_problems_shown);
    ReportCollector tap;
    tap.capturing = true;
    int64_t last = 0;
    for (size_t i = 0; i < shown; ++i) {
        ReportProblem& p = f.problems[i];
        if (p.sample < 0) continue;
        int64_t first = 0, end = 0;
        close_up_range(f, p, first, end);
        if (end <= first) continue;
        p.close.first = first;
        p.close.read.assign(static_cast<size_t>(end - first), 128);
        tap.capture.push_back(CaptureWindow{first, end, &p.close.read});
        last = std::max(last, end);
    }
    if (tap.capture.empty()) return;
    // the war file's decisions
    FILE* war = fopen(names.war_path.c_str(), "rb");
    for (const CaptureWindow& w : tap.capture) {
        ReportProblem& p = *std::find_if(f.problems.begin(), f.problems.end(),
                                         [&](const ReportProblem& q) { return &q.close.read == w.into; });
        std::vector<unsigned char>& v = p.close.war;
        v.assign(static_cast<size_t>(w.end - w.first), 0);
        if (!war || common::stream_seek(war, w.first, SEEK_SET) != w.first) continue;
        v.resize(fread(v.data(), 1, v.size(), war));
    }
    if (war) fclose(war);
    // a conditioned war file holds the conditioning's decisions as they came
    // (thresholded, not gap-filled): where the threshold tells burst from
    // silence, they are taken from there and the recording is read plainly,
    // as fast as it can be read, instead of conditioned a second time
    const unsigned level = signal_level(opt.threshold);
    const bool from_war = f.conditioning && level > conditioned_silence && level <= conditioned_burst;
    if (from_war) {
        for (size_t i = 0; i < shown; ++i) {
            ReportProblem& p = f.problems[i];
            if (p.close.read.empty()) continue;
            p.close.conditioned.assign(p.close.war.size(), conditioned_silence);
            for (size_t k = 0; k < p.close.war.size(); ++k)
                if (p.close.war[k] != 0) p.close.conditioned[k] = conditioned_burst;
        }
    }
    // a stream is gone: the close-ups show what the war file holds
    if (names.stream_input) {
        f.closeup_note = "The samples as read are left out: the recording was read from a stream, which "
                         "cannot be read again.";
        for (const CaptureWindow& w : tap.capture) w.into->clear();
        return;
    }
    // the recording again, as the run read it (quietly), up to the last close-up
    DecoderOptions quiet = opt;
    quiet.more_info = false;
    SampleSource src;
    src.quiet = true;
    if (!sample_source_open(src, input, quiet)) {
        f.closeup_note = "No close-up: the recording could not be read again.";
        for (size_t i = 0; i < shown; ++i) f.problems[i].close = CloseUp();
        return;
    }
    if (!from_war) sample_source_condition(src, quiet);
    src.tap = &tap;
    std::vector<unsigned char> buf(reread_block);
    int64_t at = 0;
    while (at < last) {
        const size_t got = sample_source_read(src, buf.data(), buf.size());
        if (got == 0) break;
        if (src.conditioning) {
            for (size_t i = 0; i < shown; ++i) {
                ReportProblem& p = f.problems[i];
                if (p.close.read.empty()) continue;
                const int64_t end = p.close.first + static_cast<int64_t>(p.close.read.size());
                const int64_t s = std::max(p.close.first, at);
                const int64_t e = std::min(end, at + static_cast<int64_t>(got));
                if (e <= s) continue;
                p.close.conditioned.resize(p.close.read.size(), 128);
                std::copy(buf.begin() + (s - at), buf.begin() + (e - at),
                          p.close.conditioned.begin() + (s - p.close.first));
            }
        }
        at += static_cast<int64_t>(got);
    }
    sample_source_close(src);
}

// returns the problems of the run in order: dropouts, unknown bits (with the
// byte each falls in) and '?' left out that no unknown bit of this run explains.
std::vector<ReportProblem> gather_problems(ReportCollector& c) {
    std::vector<ReportProblem> all = c.dropouts;
    const size_t first_unknown = all.size();
    for (const ReportProblem& u : c.unknowns) all.push_back(u);
    // the unknown bits are in the order of the bit file, as are the '?' left out
    size_t u = first_unknown;
    const size_t unknowns_end = all.size();
    for (const ReportProblem& d : c.dropped) {
        while (u < unknowns_end && all[u].bit_index < d.bit_index) ++u;
        if (u < unknowns_end && all[u].bit_index == d.bit_index && all[u].kind == problem_unknown_bit) {
            all[u].what += "; left out while assembling: error at cnt=" + std::to_string(d.p_offset);
            continue;
        }
        all.push_back(d);
    }
    order_problems(all);
    return all;
}

// gives each kept problem its byte in the P file, where the assembly found it.
void place_problems(ReportCollector& c, std::vector<ReportProblem>& all,
                    const std::vector<unsigned char>& p) {
    for (ReportProblem& q : all) {
        if (q.p_offset < 0 && q.bit_index >= 0) {
            auto at = std::lower_bound(c.wanted_bits.begin(), c.wanted_bits.end(), q.bit_index);
            if (at != c.wanted_bits.end() && *at == q.bit_index) {
                const size_t k = static_cast<size_t>(at - c.wanted_bits.begin());
                if (k < c.wanted_bytes.size()) {
                    q.p_offset = c.wanted_bytes[k].first;
                    q.in_name = c.wanted_bytes[k].second;
                }
            }
        }
    }
    // the place in the program, for the problems shown in full
    for (size_t i = 0; i < all.size() && i < report_problems_shown; ++i) {
        ReportProblem& q = all[i];
        if (q.p_offset >= 0 && !q.in_name && !p.empty()) q.place = program_place(p, q.p_offset);
    }
}

// gives each problem that falls in a program of a whole side written by this
// run its byte of that program's P file, counted as the assembly counts
// them (a '?' it leaves out adds no bit), the BASIC line there and, for a
// '?' left out, the assembly's error line; and each program the listing's verdict.
void place_side_problems(ReportCollector& c, const DecoderOptions& opt, std::vector<ReportProblem>& all) {
    const bool drops = !opt.unknown_as_zero && !opt.unknown_as_one;
    // the unknown bits left as '?' (not repaired), in the order of the bit file;
    // past the last one kept, the count is not known
    std::vector<int64_t> unknown_at;
    for (const ReportProblem& u : c.unknowns)
        if (u.kind == problem_unknown_bit) unknown_at.push_back(u.bit_index);
    const bool every_unknown = c.not_kept == 0;
    int64_t last_kept = -1;  // the last unknown bit kept, repaired or not
    for (const ReportProblem& u : c.unknowns)
        if (u.sample >= 0) last_kept = std::max(last_kept, u.bit_index);
    for (ReportProgram& prog : c.facts.programs) {
        if (prog.first_bit >= 0) {
            const std::string shown = shown_saved_name(c.facts.bit_path, prog.first_bit);
            if (!shown.empty()) prog.saved_name = shown;
        }
        std::vector<unsigned char> image;
        if (!read_bytes(prog.p_path, image)) image.clear();
        if (!image.empty()) {
            const bool cut_off = prog.verdict == std::string("verdict: ") + verdict_word(verdict_cut_off);
            prog.verdict = cut_off ? "verdict: cut off, the recording ends before the program does"
                                   : verdict_of(image);
        }
        if (prog.first_bit < 0 || prog.p_reused) continue;
        for (ReportProblem& q : all) {
            if (q.bit_index < prog.first_bit || q.bit_index >= prog.end_bit) continue;
            if (!every_unknown && q.bit_index > last_kept) continue;
            const int64_t dropped =
                drops ? std::lower_bound(unknown_at.begin(), unknown_at.end(), q.bit_index) -
                            std::lower_bound(unknown_at.begin(), unknown_at.end(), prog.first_bit)
                      : 0;
            const int64_t byte = (q.bit_index - prog.first_bit - dropped) / 8 - prog.name_bytes;
            q.in_name = byte < 0;
            // a repair knows its byte
            if (q.kind != problem_repair || q.p_offset < 0) q.p_offset = std::max<int64_t>(byte, 0);
            if (drops && q.kind == problem_unknown_bit)
                q.what += "; left out while assembling: error at cnt=" + std::to_string(q.p_offset);
            const bool shown = &q - all.data() < static_cast<std::ptrdiff_t>(report_problems_shown);
            if (shown && !q.in_name && !image.empty()) q.place = program_place(image, q.p_offset);
        }
    }
}

// writes data as the report file at path, unless path is one of the run's
// inputs or the P file; what says which file it is in the progress line.
// Returns false after a message on standard error when it was refused or failed.
bool write_report_file(const std::string& path, const char* what, const std::string& data,
                       const DecoderNames& names, const std::string& input) {
    if (path == input || path == names.p_path ||
        common::names_one_of(path, {input, names.p_path, names.bit_path, names.war_path})) {
        common::report_file(common::msg_report_refused, path);
        return false;
    }
    printf("... creating %s file %s\n", what, path.c_str());
    common::OutputFile out;
    if (!out.open(path, {}, common::msg_report_refused)) return false;
    // a short write leaves nothing under the final name
    if (fwrite(data.data(), 1, data.size(), out.get()) != data.size()) out.abandon();
    if (!out.commit()) {
        common::report_file(common::msg_cant_write, path);
        return false;
    }
    return true;
}

// writes the report and the label track of the completed facts; returns
// false after a message on standard error when one was refused or failed.
bool write_report_files(const ReportFacts& f, const DecoderNames& names, const std::string& input) {
    const bool page = write_report_file(report_path(names), "report", report_xhtml(f), names, input);
    const bool labels = write_report_file(labels_path(names), "label", report_labels(f), names, input);
    return page && labels;
}

// adds n samples as read to the strip (or, on a second reading, to the
// close-ups' windows); to_byte turns a sample into an 8-bit sample, keeping their order.
template <typename T, typename ToByte>
void add_read_samples(ReportCollector& c, const T* s, size_t n, ToByte to_byte) {
    if (c.capturing) {
        const int64_t at = c.read_count, end = at + static_cast<int64_t>(n);
        for (const CaptureWindow& w : c.capture) {
            const int64_t a = std::max(w.first, at), b = std::min(w.end, end);
            for (int64_t k = a; k < b; ++k) (*w.into)[static_cast<size_t>(k - w.first)] = to_byte(s[k - at]);
        }
        c.read_count = end;
        return;
    }
    std::vector<StripBucket>& strip = c.facts.strip;
    size_t i = 0;
    while (i < n) {
        const int64_t step = c.facts.strip_step;
        const int64_t into = c.read_count % step;
        if (into == 0) {
            if (strip.size() == strip_buckets_max) {
                halve_strip(c);
                continue;
            }
            strip.push_back(StripBucket{255, 0, 0});
        }
        const size_t take = std::min<size_t>(n - i, static_cast<size_t>(step - into));
        // the extremes first, turned into bytes once (plain loops, which the compiler vectorises)
        T low = s[i], high = s[i];
        for (size_t k = i + 1; k < i + take; ++k) {
            low = s[k] < low ? s[k] : low;
            high = s[k] > high ? s[k] : high;
        }
        StripBucket& b = strip.back();
        b.low = std::min(b.low, static_cast<unsigned char>(to_byte(low)));
        b.high = std::max(b.high, static_cast<unsigned char>(to_byte(high)));
        i += take;
        c.read_count += static_cast<int64_t>(take);
    }
}

}  // namespace

void collector_set_recording(ReportCollector& c, const std::string& file, const SampleSource& src) {
    ReportFacts& f = c.facts;
    // standard input has no name of its own
    f.file = file == "/dev/stdin" ? "standard input (-)" : file;
    f.conditioning = src.conditioning;
    f.factor = src.format.factor;
    if (src.format.container == common::not_audio) {
        f.format = "raw, 8-bit unsigned, 1 channel";
        if (src.conditioning) {
            f.rate = sample_source_conditioned_rate(src);
            f.rate_source = src.format.rate_measured ? "measured from the pulses"
                                                     : "a raw file states no rate and its pulses show no clear "
                                                       "period: taken as 22050";
        } else {
            f.rate = raw_assumed_rate;
            f.rate_source = "a raw file states no rate: taken as 22050";
        }
    } else {
        const RecordingFormat& r = src.format;
        std::string format = common::container_name(r.container);
        format += ", " + r.coding;
        format += ", " + std::to_string(r.channels) + (r.channels == 1 ? " channel" : " channels");
        if (r.channels > 1) format += " (mixed to one)";
        f.format = format;
        f.rate = static_cast<double>(r.rate) / std::max(r.factor, 1);
        f.rate_source = "as read";
    }
}

void collector_set_timing(ReportCollector& c, const DecoderOptions& opt, const BitTiming& timing,
                          const BitWindows& w, bool made) {
    ReportFacts& f = c.facts;
    f.nfill = timing.nfill;
    f.n0 = timing.n0;
    f.n1 = timing.n1;
    f.nplat = w.nplat;
    f.threshold = opt.threshold;
    f.k = opt.k;
    f.zero_low = w.zero_low;
    f.zero_high = w.zero_high;
    f.one_low = w.one_low;
    f.one_high = w.one_high;
    f.bit_reused = !made;
    c.classified = made;
    f.lengths.assign(length_bins, 0);
}

void collector_add_samples(ReportCollector& c, const unsigned char* s, size_t n) {
    add_read_samples(c, s, n, [](unsigned char v) { return v; });
}

void collector_add_values(ReportCollector& c, const float* v, size_t n) {
    add_read_samples(c, v, n, [](float x) { return byte_of_value(x); });
}

void collector_add_war(ReportCollector& c, const unsigned char* w, size_t n) {
    if (c.capturing) return;
    size_t i = 0;
    while (i < n) {
        const int64_t step = c.facts.strip_step;
        const size_t bucket = static_cast<size_t>(c.war_count / step);
        if (c.war_signal.size() <= bucket) c.war_signal.resize(bucket + 1, 0);
        const size_t take = std::min<size_t>(n - i, static_cast<size_t>(step - c.war_count % step));
        uint32_t on = 0;
        for (size_t k = 0; k < take; ++k) on += w[i + k] != 0;
        if (on > 0) {
            const auto signal = [](unsigned char v) { return v != 0; };
            if (c.first_signal < 0) c.first_signal = c.war_count + (std::find_if(w + i, w + i + take, signal) - (w + i));
            const auto last = std::find_if(std::make_reverse_iterator(w + i + take), std::make_reverse_iterator(w + i), signal);
            c.last_signal = c.war_count + (last.base() - 1 - (w + i));
        }
        c.war_signal[bucket] += on;
        i += take;
        c.war_count += static_cast<int64_t>(take);
    }
}

void collector_add_dropout(ReportCollector& c, int64_t start, int64_t length, int32_t bits) {
    if (c.capturing) return;
    if (c.dropouts.size() + c.unknowns.size() >= report_problems_kept) {
        c.not_kept += 1;
        return;
    }
    ReportProblem p;
    p.kind = problem_dropout;
    p.sample = start;
    p.length = length;
    char what[160];
    snprintf(what, sizeof what, "the signal was lost for %" PRId64 " samples: about %d bit%s may be missing",
             length, bits, bits == 1 ? "" : "s");
    p.what = what;
    c.dropouts.push_back(p);
}

void collector_add_bit(ReportCollector& c, char ch, int64_t close, int64_t length) {
    // the first bit begins at the first signal sample (after enough leading silence)
    const int64_t guess = std::max<int64_t>(close - length, 0);
    const int64_t start = c.bits > 0 ? c.last_close
                          : c.first_signal >= 0 && c.first_signal < close ? c.first_signal : guess;
    collector_add_side_bit(c, ch, start, close, length);
}

void collector_add_side_bit(ReportCollector& c, char ch, int64_t start, int64_t close, int64_t length) {
    ReportBit b;
    b.start = start;
    b.end = close;
    b.index = c.bits;
    b.length = length;
    b.c = ch;
    if (c.bits == 0) c.facts.programs.resize(1), c.facts.programs[0].start = b.start;
    c.bits += 1;
    c.last_close = close;
    // the program ends with its last bit's train and the silence credited to it
    c.last_train_end = std::min(close, b.start + std::max<int64_t>(length, 1));
    if (!c.facts.programs.empty()) c.facts.programs[0].end = c.last_train_end;
    // a bit closed only by the next stretch, after a pause, may end a program of a side
    if (c.keep_stretch_ends && close - c.last_train_end > 4 * std::max<int64_t>(c.facts.n1, 8)) {
        if (c.stretch_wanted.count(b.index))
            c.stretch_kept[b.index] = c.last_train_end;
        else if (b.index >= c.stretch_floor)
            c.stretch_ends[b.index] = c.last_train_end;
    }
    ReportFacts& f = c.facts;
    if (length >= 0 && static_cast<size_t>(length) < f.lengths.size())
        f.lengths[static_cast<size_t>(length)] += 1;
    else
        f.lengths_over += 1;
    // the bits after a problem; the dropouts' first bits after them
    for (size_t k = 0; k < c.wanting.size();) {
        ReportProblem& p = c.unknowns[c.wanting[k]];
        p.bits.push_back(b);
        if (p.bits.size() >= bits_before_problem + 1 + bits_after_problem) {
            c.wanting.erase(c.wanting.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
    // the dropouts come in the order of the recording, as the bits do: those
    // the bits have passed take no more
    while (c.dropout_next < c.dropouts.size() &&
           b.start > c.dropouts[c.dropout_next].sample + c.dropouts[c.dropout_next].length + 2 * f.n1)
        c.dropout_next += 1;
    for (size_t k = c.dropout_next; k < c.dropouts.size(); ++k) {
        ReportProblem& d = c.dropouts[k];
        if (b.end < d.sample - 2 * f.n1) break;
        if (d.bits.size() >= bits_before_problem + bits_after_problem + 2) continue;
        if (b.start > d.sample + d.length + 2 * f.n1) continue;
        d.bits.push_back(b);
        if (d.bit_index < 0 && b.end > d.sample) d.bit_index = b.index;
    }
    if (ch == bit_unknown) {
        c.unknown_bits += 1;
        if (c.dropouts.size() + c.unknowns.size() >= report_problems_kept) {
            c.not_kept += 1;
        } else {
            ReportProblem p;
            p.kind = problem_unknown_bit;
            p.sample = close;
            p.from = b.start;
            p.bit_index = b.index;
            char what[200];
            snprintf(what, sizeof what,
                     "a bit measured %" PRId64 " samples long: the '0' window is %d to %d, the '1' "
                     "window %d to %d (unknown bit, nsample=%" PRId64 " in war file)",
                     length, f.zero_low, f.zero_high, f.one_low, f.one_high, close);
            p.what = what;
            p.bits = c.recent;
            p.bits.push_back(b);
            c.unknowns.push_back(p);
            if (c.unknowns.size() <= report_problems_shown) c.wanting.push_back(c.unknowns.size() - 1);
        }
    }
    c.recent.push_back(b);
    if (c.recent.size() > bits_before_problem) c.recent.erase(c.recent.begin());
}

void collector_add_repair(ReportCollector& c, int64_t bit, int32_t count, const std::string& as,
                          int64_t p_offset, const std::string& rule, const std::string& was) {
    c.repairs += 1;
    std::string how = (count == 2 ? "repaired: the two ? read as " : "repaired: read as ") +
                      (as.empty() ? std::string("no bit") : as) + ", so that " + rule + " holds";
    if (!was.empty() || count == 0)
        how = (count == 0 ? "repaired: a lost bit put in before it as " : "repaired: the doubtful " + was + " read as ") +
              as + ", so that " + rule + " holds";
    auto at = std::find_if(c.unknowns.begin(), c.unknowns.end(),
                           [bit](const ReportProblem& p) { return p.bit_index == bit; });
    if (at != c.unknowns.end()) {
        at->kind = problem_repair;
        at->what += "; " + how;
        at->p_offset = p_offset;
        return;
    }
    // an unknown bit beyond those kept (counted as it was met) has no problem of its own
    if (c.dropouts.size() + c.unknowns.size() >= report_problems_kept) return;
    ReportProblem p;
    p.kind = problem_repair;
    p.bit_index = bit;
    p.p_offset = p_offset;
    p.what = how;
    c.unknowns.push_back(p);
}

void collector_start_assembly(ReportCollector& c) {
    c.assembled = true;
    c.wanted_bits.clear();
    for (const ReportProblem& p : c.dropouts)
        if (p.bit_index >= 0) c.wanted_bits.push_back(p.bit_index);
    for (const ReportProblem& p : c.unknowns) c.wanted_bits.push_back(p.bit_index);
    std::sort(c.wanted_bits.begin(), c.wanted_bits.end());
    c.wanted_bits.erase(std::unique(c.wanted_bits.begin(), c.wanted_bits.end()), c.wanted_bits.end());
    c.wanted_bytes.clear();
    c.wanted_next = 0;
}

void collector_add_p_char(ReportCollector& c, char ch, const PAssembler& a, bool dropped) {
    if (ch != bit_zero && ch != bit_one && ch != bit_unknown) return;
    const int64_t index = c.p_chars++;
    const int64_t cnt = static_cast<int64_t>(a.image.size());
    // the byte this bit belongs to: the one it completed, or the one under way
    bool in_name = a.skip > 0;
    int64_t byte = cnt;
    if (a.bits.bits == 0 && !dropped) {
        in_name = cnt == c.p_image_before;
        byte = in_name ? cnt : cnt - 1;
    }
    c.p_image_before = cnt;
    if (c.wanted_next < c.wanted_bits.size() && c.wanted_bits[c.wanted_next] == index) {
        c.wanted_bytes.emplace_back(byte, in_name);
        c.wanted_next += 1;
    }
    if (ch != bit_unknown) return;
    c.p_unknowns += 1;
    if (!dropped) return;
    c.p_dropped += 1;
    if (c.dropped.size() >= report_problems_kept) {
        if (!c.classified) c.not_kept += 1;
        return;
    }
    ReportProblem p;
    p.kind = problem_assembly_error;
    p.bit_index = index;
    p.p_offset = cnt;
    p.in_name = in_name;
    char what[160];
    snprintf(what, sizeof what, "a ? left out while assembling (error at cnt=%" PRId64 " (0x%04" PRIX64 "))",
             cnt, cnt);
    p.what = what;
    c.dropped.push_back(p);
}

std::string program_place(const std::vector<unsigned char>& p, int64_t offset) {
    if (offset < 0 || static_cast<size_t>(offset) >= p.size()) return "past the end of the P file";
    if (static_cast<size_t>(offset) < program_at) return "in the system variables";
    if (p.size() <= e_line_at + 1) return std::string();
    const int64_t d_file = offset_word(p, d_file_at), vars = offset_word(p, vars_at),
                  e_line = offset_word(p, e_line_at);
    if (offset >= d_file && offset < vars) return "in the display file";
    if (offset >= vars && offset < e_line) return "in the variables";
    if (offset >= e_line && offset >= d_file) return "after the program's end (E_LINE)";
    size_t at = program_at;
    const size_t stop = d_file > 0 ? std::min(static_cast<size_t>(d_file), p.size()) : p.size();
    while (at + 4 <= stop) {
        const unsigned number = (p[at] << 8) | p[at + 1];
        const size_t len = p[at + 2] | (p[at + 3] << 8);
        if (static_cast<size_t>(offset) < at + 4 + len) {
            const size_t avail = std::min(len, p.size() - (at + 4));
            // a long line (machine code in a REM) is shown by its beginning
            const size_t text = text_bytes(p.data() + at + 4, avail);
            const size_t shown = text > place_line_bytes ? place_line_bytes : avail;
            return "in BASIC line " + std::to_string(number) + ": " + list_line_text(p.data() + at + 4, shown) +
                   (shown < avail ? " ..." : "");
        }
        at += 4 + len;
    }
    return "in the program area, where the chain of BASIC lines is broken";
}

std::string report_path(const DecoderNames& names) { return names.base_name + ".html"; }

std::string labels_path(const DecoderNames& names) { return names.base_name + ".labels.txt"; }

// keeps the first problems of all in the report (the bits of the first ones
// shown only), reads their close-ups and writes the report files; false when
// they cannot be written.
static bool finish_report(ReportCollector& c, const DecoderOptions& opt, const DecoderNames& names,
                          const std::string& input, std::vector<ReportProblem> all) {
    ReportFacts& f = c.facts;
    f.problems_total = static_cast<int64_t>(all.size()) + c.not_kept;
    if (all.size() > report_problems_kept) all.resize(report_problems_kept);
    f.problems = std::move(all);
    for (size_t i = report_problems_shown; i < f.problems.size(); ++i) f.problems[i].bits.clear();
    read_close_ups(c, opt, names, input);
    return write_report_files(c.facts, names, input);
}

bool report_stage(ReportCollector& c, const DecoderOptions& opt, const DecoderNames& names,
                  const std::string& input) {
    ReportFacts& f = c.facts;
    f.samples = c.read_count;
    f.war_path = names.war_path;
    f.bit_path = names.bit_path;
    // the strip's signal share, from the war file's samples per bucket
    for (size_t i = 0; i < f.strip.size() && i < c.war_signal.size(); ++i)
        f.strip[i].signal = static_cast<unsigned char>(
            std::min<uint64_t>(255, c.war_signal[i] * 255ull / static_cast<uint64_t>(f.strip_step)));

    // the program, unless a whole side gave them all
    if (c.side_given) {
        std::vector<ReportProblem> all = gather_problems(c);
        place_side_problems(c, opt, all);
        return finish_report(c, opt, names, input, std::move(all));
    }
    if (f.programs.empty()) {
        // no bits were read from the recording (the bit file was reused): the program spans the signal
        f.programs.resize(1);
        f.programs[0].start = std::max<int64_t>(c.first_signal, 0);
        f.programs[0].end = c.last_signal >= 0 ? c.last_signal + 1 : f.samples;
    }
    ReportProgram& prog = f.programs[0];
    prog.saved_name = names.ZxName;
    const std::string shown = shown_saved_name(names.bit_path, 0);
    if (!shown.empty()) prog.saved_name = shown;
    prog.p_path = names.p_path;
    prog.p_reused = !c.assembled;
    prog.unknown_bits = c.classified ? c.unknown_bits : c.p_unknowns;
    prog.assembly_errors = c.p_dropped;
    prog.repairs = c.repairs;
    std::vector<unsigned char> image;
    if (read_bytes(names.p_path, image)) {
        prog.bytes = static_cast<int64_t>(image.size());
        prog.verdict = verdict_of(image);
    }

    std::vector<ReportProblem> all = gather_problems(c);
    place_problems(c, all, image);
    return finish_report(c, opt, names, input, std::move(all));
}

void collector_keep_stretch_ends(ReportCollector& c, int64_t floor) {
    c.keep_stretch_ends = true;
    c.stretch_floor = std::max(c.stretch_floor, floor);
    while (!c.stretch_ends.empty() && c.stretch_ends.begin()->first < c.stretch_floor)
        c.stretch_ends.erase(c.stretch_ends.begin());
}

void collector_want_stretch_end(ReportCollector& c, int64_t bit) {
    c.stretch_wanted.insert(bit);
    const auto at = c.stretch_ends.find(bit);
    if (at == c.stretch_ends.end()) return;
    c.stretch_kept[bit] = at->second;
    c.stretch_ends.erase(at);
}

void collector_set_side(ReportCollector& c, const SideResult& side) {
    c.side_given = true;
    c.facts.side = true;
    c.facts.programs.clear();
    if (c.facts.rate <= 0) c.facts.rate = side.rate;
    for (const SideProgram& s : side.programs) {
        ReportProgram p;
        p.saved_name = s.saved_name;
        // without the side's bits in place, its samples are no places in the recording
        p.start = c.side_bits ? static_cast<int64_t>(s.start_sample) : -1;
        p.end = c.side_bits ? static_cast<int64_t>(s.end_sample) : -1;
        // a program before a pause ends with its last bit's train, not where the next stretch begins
        const int64_t last = static_cast<int64_t>(s.end_bit) - 1;
        const auto kept = c.stretch_kept.find(last);
        const auto open = c.stretch_ends.find(last);
        if (c.side_bits && kept != c.stretch_kept.end())
            p.end = kept->second;
        else if (c.side_bits && open != c.stretch_ends.end())
            p.end = open->second;
        p.first_bit = static_cast<int64_t>(s.start_bit);
        p.end_bit = static_cast<int64_t>(s.end_bit);
        p.name_bytes = static_cast<int64_t>(s.saved_name.size());
        p.bytes = s.bytes;
        p.unknown_bits = s.unknown_bits;
        p.assembly_errors = s.assembly_errors;
        p.repairs = s.repairs;
        p.verdict = std::string("verdict: ") + verdict_word(s.verdict);
        p.p_path = s.p_path;
        p.p_reused = !s.written;
        c.facts.programs.push_back(p);
    }
}

}  // namespace tapereader
