// The decode report page and the label track, written from the report's facts.
// The page is XHTML that is also read as HTML: well-formed XML, only the
// five XML entities, inline CSS and SVG, and a Content-Security-Policy that
// forbids scripts and every load.
#include "tapereader/report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "tapereader/report_svg.h"

namespace tapereader {

namespace {

// The page's policy: nothing but its own inline styles and inline pictures.
const char* const content_policy =
    "default-src 'none'; script-src 'none'; object-src 'none'; style-src 'unsafe-inline'; "
    "img-src data:; base-uri 'none'; form-action 'none'";

// The page's style sheet.
const char* const style_sheet =
    "body{font-family:sans-serif;margin:1.5em auto;max-width:62em;color:#1a1a1a;"
    "background:#fff;line-height:1.35}\n"
    "h1{font-size:1.5em}h2{font-size:1.2em;border-bottom:1px solid #ccc;margin-top:1.6em}"
    "h3{font-size:1.05em}\n"
    "table{border-collapse:collapse;margin:.5em 0}"
    "td,th{border:1px solid #ccc;padding:.15em .5em;text-align:left;vertical-align:top}"
    "th{background:#f2f2f2}\n"
    "code,.mono{font-family:monospace}.ok{color:#16641c}.bad{color:#a31515}"
    ".note{color:#555}\n"
    "svg{display:block;margin:.4em 0;font-family:sans-serif;font-size:11px}\n"
    ".wave-bg,.trace-bg{fill:#f6f7f9}.program{fill:#dcebff;stroke:#8fb3e0;stroke-width:.5}"
    ".envelope{fill:#2b6cb0;stroke:#2b6cb0;stroke-width:.6}.centre{stroke:#9aa;stroke-width:.5}\n"
    ".marker line{stroke-width:1.4}.marker text{font-weight:bold}"
    ".marker.unknown line{stroke:#d01c1c}.marker.unknown text{fill:#d01c1c}"
    ".marker.dropout line{stroke:#d9820b}.marker.dropout text{fill:#b86a00}"
    ".marker.assembly line{stroke:#8e24aa}.marker.assembly text{fill:#8e24aa}"
    ".marker.repair line{stroke:#1b7f3b}.marker.repair text{fill:#1b7f3b}\n"
    ".axis{stroke:#444;stroke-width:.8}.tick{stroke:#444;stroke-width:.6;fill:#333}\n"
    ".window-zero{fill:#e3f1e3}.window-one{fill:#e4ecf8}.window-label{fill:#555}"
    ".bar{fill:#3b5b7a}.bar-outside{fill:#d01c1c}.period{stroke:#222;stroke-dasharray:3 2}"
    ".period-label{fill:#222}\n"
    ".trace{fill:none;stroke:#3b5b7a;stroke-width:1}.burst{fill:#7fa7cf}.signal{fill:#5a7d5a}"
    ".caption{fill:#444}.bit rect{fill:#eef2e6;stroke:#9a9}.bit.bad rect{fill:#f8d7d7;stroke:#d01c1c}"
    ".bit text{fill:#222;font-family:monospace}.spot{stroke:#d01c1c;stroke-width:1.2}"
    ".lost{fill:#d9820b;fill-opacity:.18}\n"
    "@media print{body{margin:0;max-width:none}.problem{break-inside:avoid}"
    "a{color:inherit;text-decoration:none}}\n";

// appends printf-formatted text to out.
void add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed buffer, so one call adds at most 1023 bytes and the rest of a longer text
// is cut. vsnprintf returns the length the whole text would have had, not what it wrote, and the
// min keeps append from reading past buf. A negative result, a formatting error, adds nothing.
void add(std::string& out, const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// returns the length of the valid UTF-8 sequence at s[i] (1..4), 0 when invalid.
size_t utf8_length(const std::string& s, size_t i, uint32_t& code) {
    // The lead byte gives the length and the top bits of the code, and each following byte adds
    // six more. For 0xC3 0xA9 the lead leaves 0x03, and 0x03 << 6 | 0x29 gives 0xE9. On a return
    // of 0, code may hold a partial value, so callers must test the length first.
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2;
        code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        code = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid; this test also keeps the loop below
    // inside s.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = (code << 6) | (c & 0x3F);
    }
    // The smallest code that needs each length, indexed by len. A smaller code is an overlong form
    // and is refused: 0xC0 0x80 decodes to 0, below the 0x80 that two bytes require. Surrogates
    // and codes above 0x10FFFF are refused here too.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return len;
}

// returns true when XML 1.0 allows the character code.
bool xml_allows(uint32_t code) {
    // Below 0x20 only tab, line feed and carriage return may appear in XML. Surrogates and codes
    // past 0x10FFFF need no test here because utf8_length has already turned them down.
    if (code < 0x20) return code == 0x9 || code == 0xA || code == 0xD;
    return code != 0xFFFE && code != 0xFFFF;
}

// returns a count as text.
std::string num(int64_t v) {
    // The longest int64_t takes 20 characters with its sign, so 32 bytes hold every value and the
    // final zero.
    char buf[32];
    snprintf(buf, sizeof buf, "%" PRId64, v);
    return buf;
}

// returns "m:ss.sss (sample N)" for a sample.
std::string place_of(int64_t sample, double rate) {
    return format_time(sample, rate) + " (sample " + num(sample) + ")";
}

// returns "line L, column C" of a bit-file character.
std::string bit_place(int64_t index) {
    return "line " + num(index / 64 + 1) + ", column " + num(index % 64 + 1);
}

// appends one row of a two-column table.
void row(std::string& out, const char* name, const std::string& value_xml) {
    // Both name and value_xml go in as markup, so a caller must pass text from outside through
    // xml_escape first.
    out += "<tr><th>";
    out += name;
    out += "</th><td>" + value_xml + "</td></tr>\n";
}

// Writes the table of facts about the run, then one row for each assembled program, then the
// verdict line. Strings from the facts are escaped here, while numbers and fixed wording go in as
// they are.
void write_summary(std::string& out, const ReportFacts& f) {
    out += "<section id=\"summary\">\n<h2>Summary</h2>\n<table class=\"facts\">\n";
    row(out, "recording", "<code>" + xml_escape(f.file) + "</code>");
    row(out, "format", xml_escape(f.format));
    char rate[96];
    snprintf(rate, sizeof rate, "%.0f samples per second", f.rate);
    std::string r = rate;
    if (!f.rate_source.empty()) r += " (" + xml_escape(f.rate_source) + ")";
    // The sample numbers on the page count samples after this grouping, so the factor is shown
    // only when it is above 1 and they differ from the recording's own frames.
    if (f.factor > 1) r += ", every " + num(f.factor) + " frames of the recording read as one sample";
    row(out, "rate", r);
    row(out, "length", format_time(f.samples, f.rate) + " (" + num(f.samples) + " samples)");
    row(out, "conditioning", f.conditioning ? "on" : "off");
    row(out, "timing", "n0=" + num(f.n0) + " n1=" + num(f.n1) + " nplat=" + num(f.nplat) +
                           " nfill=" + num(f.nfill) + " (samples)");
    row(out, "threshold and k", "n=" + num(f.threshold) + " k=" + num(f.k) + ": '0' from " +
                                    num(f.zero_low) + " to " + num(f.zero_high) + ", '1' from " +
                                    num(f.one_low) + " to " + num(f.one_high) + " samples");
    row(out, "war file", "<code>" + xml_escape(f.war_path) + "</code>, made by this run");
    std::string bit = "<code>" + xml_escape(f.bit_path) + "</code>, ";
    // A reused bit file is marked as bad even when no problem was found, because its bits need not
    // match the timing shown in the rows above.
    if (f.bit_reused)
        bit += "<span class=\"bad\">the existing file was used, not made again: its bits may come "
               "from an earlier run; -r measures again</span>";
    else
        bit += "made by this run";
    row(out, "bit file", bit);
    out += "</table>\n";

    out += "<h3>Programs</h3>\n";
    if (f.programs.empty()) {
        out += "<p>No program was assembled.</p>\n";
    } else {
        out += "<table class=\"programs\">\n<tr><th>#</th><th>saved name</th><th>start</th>"
               "<th>bytes</th><th>unknown bits</th><th>assembly errors</th><th>repairs</th>"
               "<th>listing</th><th>P file</th></tr>\n";
        for (size_t i = 0; i < f.programs.size(); ++i) {
            const ReportProgram& p = f.programs[i];
            // The row's colour rests on the word "whole" occurring in the verdict text, so a
            // change to the verdict's wording has to keep this test in step.
            const bool whole = p.verdict.find("whole") != std::string::npos;
            std::string pfile = "<code>" + xml_escape(p.p_path) + "</code> ";
            pfile += p.p_reused ? "<span class=\"bad\">existing file used, not made again; -p or -r "
                                  "makes it again</span>"
                                : "written";
            // A negative start means that the program's place in the recording is not known, and
            // it must not reach place_of, which would print it as a time.
            out += "<tr><td>" + num(static_cast<int64_t>(i + 1)) + "</td><td><code>" +
                   xml_escape(p.saved_name) + "</code></td><td>" +
                   (p.start >= 0 ? place_of(p.start, f.rate) : std::string("not known")) +
                   "</td><td>" + num(p.bytes) + "</td><td>" + num(p.unknown_bits) + "</td><td>" +
                   num(p.assembly_errors) + "</td><td>" + num(p.repairs) + "</td><td class=\"" +
                   (whole ? "ok" : "bad") + "\">" + xml_escape(p.verdict) + "</td><td>" + pfile +
                   "</td></tr>\n";
        }
        out += "</table>\n";
    }
    // This is the full count of problems, which can be larger than f.problems.size(), since the
    // facts may hold only the first of them.
    if (f.problems_total == 0)
        out += "<p class=\"ok\" id=\"verdict\">no problems found</p>\n";
    else
        out += "<p class=\"bad\" id=\"verdict\">" + num(f.problems_total) +
               (f.problems_total == 1 ? " problem" : " problems") +
               " found: see the markers in the strip and the close-ups below</p>\n";
    out += "</section>\n";
}

// Writes one problem's section. number counts from 1 and must not exceed f.problems.size(); the
// same number is used in the section's id, its heading and svg_close_up, so that the close-up, the
// strip and the label track agree. A negative sample, bit_index or p_offset means not known, and
// the part that depends on it is left out.
void write_problem(std::string& out, const ReportFacts& f, size_t number) {
    const ReportProblem& p = f.problems[number - 1];
    add(out, "<section class=\"problem\" id=\"problem-%zu\">\n<h3>%zu. %s", number, number,
        problem_kind_name(p.kind));
    if (p.sample >= 0) out += " at " + place_of(p.sample, f.rate);
    out += "</h3>\n";
    if (!p.what.empty()) out += "<p>" + xml_escape(p.what) + "</p>\n";
    // The picture is SVG markup already, so it is added without escaping.
    std::string picture = svg_close_up(f, number);
    out += picture;
    if (p.sample >= 0 && !f.closeup_note.empty())
        out += "<p class=\"note\">" + xml_escape(f.closeup_note) + "</p>\n";
    if (p.bit_index >= 0)
        out += "<p>In the bit file <code>" + xml_escape(f.bit_path) + "</code>: " +
               bit_place(p.bit_index) + ".</p>\n";
    if (!p.bits.empty()) {
        out += "<table class=\"bits\"><tr><th>bit</th><th>bit file</th><th>from</th>"
               "<th>measured</th></tr>\n";
        for (const ReportBit& b : p.bits) {
            // Starting from a std::string makes every + here a string join, and b.c goes in as one
            // character. It is not escaped, which is fine for '0', '1' and '?'.
            out += std::string("<tr") + (b.c == '?' ? " class=\"bad\"" : "") + "><td class=\"mono\">" +
                   b.c + "</td><td>" + bit_place(b.index) + "</td><td>" + place_of(b.start, f.rate) +
                   "</td><td>" + num(b.length) + " samples</td></tr>\n";
        }
        out += "</table>\n";
    }
    // The saved name comes before the program's bytes, so a problem there has no P file offset to
    // show and in_name is tested first. Otherwise the offset is given with its place when known,
    // or the place stands alone.
    if (p.in_name)
        out += "<p>It falls in the saved name.</p>\n";
    else if (p.p_offset >= 0) {
        char at[64];
        // The offset is shown in decimal and in at least four hex digits: 300 reads "byte 300
        // (0x012C)".
        snprintf(at, sizeof at, "byte %" PRId64 " (0x%04" PRIX64 ")", p.p_offset, p.p_offset);
        out += "<p>In the P file: " + std::string(at);
        if (!p.place.empty()) out += ", " + xml_escape(p.place);
        out += ".</p>\n";
    } else if (!p.place.empty()) {
        out += "<p>" + xml_escape(p.place) + "</p>\n";
    }
    // problem_advice returns plain text with quotes and a file path in it, so the whole of it is
    // escaped here, once.
    out += "<p><strong>What to try:</strong> " + xml_escape(problem_advice(p.kind, f.bit_path, f.side)) +
           "</p>\n</section>\n";
}

}  // namespace

// Makes any bytes fit for XML text and for quoted attributes. Characters are copied whole, so
// valid UTF-8 passes unchanged, and what XML cannot carry becomes U+FFFD, because a single bad
// byte would make the whole page ill-formed.
std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t code = 0;
        const size_t len = utf8_length(text, i, code);
        if (len == 0 || !xml_allows(code)) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // After an invalid sequence only one byte is skipped, so reading picks up again at the
            // next good character: 0xE2 0x82 followed by "A" gives two U+FFFD and then "A". A
            // valid but forbidden character, such as 0x01, is skipped whole and gives one.
            i += len == 0 ? 1 : len;
            continue;
        }
        switch (code) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // The numeric form is understood by XML and by every HTML reader, which the named &apos;
        // is not.
        case '\'': out += "&#39;"; break;
        default: out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

std::string format_time(int64_t sample, double rate) {
    // A rate of zero or less would make the division meaningless, so it counts as one sample per
    // second; report_labels does the same.
    if (rate <= 0) rate = 1;
    // Rounding to whole milliseconds comes before the split, so a carry reaches the seconds and
    // minutes. Sample 2756250 at 44100 is 62500 ms and reads "1:02.500", and 59.9996 seconds reads
    // "1:00.000", not "0:60.000".
    const int64_t ms = std::llround(static_cast<double>(sample) * 1000.0 / rate);
    char buf[48];
    snprintf(buf, sizeof buf, "%" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 60000, (ms / 1000) % 60,
             ms % 1000);
    return buf;
}

const char* problem_kind_name(ProblemKind kind) {
    switch (kind) {
    case problem_unknown_bit: return "unknown bit";
    case problem_dropout: return "dropout";
    case problem_assembly_error: return "assembly error";
    case problem_repair: return "repair";
    }
    // Reached only by a value outside the cases above. With no default in the switch, a compiler
    // can warn when a new kind is left without a name.
    return "problem";
}

// Returns plain text, not markup; write_problem escapes it. The closing hint about correcting the
// bit file by hand is built first because two kinds share it, and side adds -s to the command it
// shows.
std::string problem_advice(ProblemKind kind, const std::string& bit_file, bool side) {
    const std::string hand = "or correct the ? in " + bit_file +
                             " by hand (at the line and column above) and run tapereader " +
                             bit_file + (side ? " -s -p." : " -p.");
    switch (kind) {
    case problem_unknown_bit:
        return "a bit whose length is neither a '0' nor a '1'. Trim the recording; try n=20 (a quiet "
               "tape) or n=60 (a noisy one) with -r; k=2 with -r widens the windows for a tape with "
               "uneven speed; -i or -o (with -p) reads the unknown bits as 0 or 1; " + hand;
    case problem_dropout:
        return "the signal was lost here, so bits may be missing even without an unknown bit: check "
               "the listing (-l) and its verdict, and record this stretch again if you can.";
    case problem_assembly_error:
        return "a ? was left out while assembling the P file, so the bytes from here on are shifted "
               "and wrong. -i or -o (with -p) reads it as 0 or 1; " + hand;
    case problem_repair:
        return "a bit was changed so that the program's structure holds: check the listing (-l) "
               "around this place.";
    }
    return "";
}

// Builds the page from top to bottom in one string. Each helper must close the elements it opens,
// since the page is also read as XML, where one unclosed tag spoils the whole document.
std::string report_xhtml(const ReportFacts& f) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">\n<head>\n"
           "<meta charset=\"UTF-8\"/>\n";
    // A policy given in a meta element governs only what comes after it, so it stands ahead of the
    // style sheet and the body. It is put inside double quotes unescaped, so content_policy must
    // not contain a double quote.
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    out += content_policy;
    out += "\"/>\n<title>tapereader report: " + xml_escape(f.file) + "</title>\n<style>\n";
    // The style sheet goes in raw because XML and HTML read the inside of a style element
    // differently: an escaped character would stay escaped in HTML, and a bare < or & would break
    // the XML. The sheet must therefore contain neither.
    out += style_sheet;
    out += "</style>\n</head>\n<body>\n<h1>Decode report: <code>" + xml_escape(f.file) + "</code></h1>\n";
    write_summary(out, f);

    out += "<section id=\"recording\">\n<h2>The whole recording</h2>\n"
           "<p class=\"note\">The envelope of the samples as read, each program's span (shaded) and "
           "every problem, numbered as below.</p>\n";
    out += svg_strip(f);
    out += "</section>\n";

    out += "<section id=\"lengths\">\n<h2>Bit lengths</h2>\n<p class=\"note\">How long the classifier "
           "measured each bit (samples; bars on a square-root scale), with the windows read as '0' "
           "and '1'. Red bars lie in neither window.";
    if (f.lengths_over > 0) out += " " + num(f.lengths_over) + " lengths lie beyond the right edge.";
    out += "</p>\n";
    if (f.bit_reused)
        out += "<p class=\"bad\" id=\"no-lengths\">The bit file was used as it was, so this run measured no "
               "bit: -r measures them again.</p>\n";
    out += svg_histogram(f);
    out += "</section>\n";

    out += "<section id=\"problems\">\n<h2>Problems</h2>\n";
    if (f.problems_total == 0) {
        out += "<p class=\"ok\">no problems found</p>\n";
    } else {
        // Three counts meet here: every problem found, those held in the facts, and those given a
        // section. With 500 found, 200 held and a limit of 50, sections 1 to 50 are written, rest
        // is 450, and the closing note says that the first 200 are marked.
        const size_t shown = std::min(f.problems.size(), report_problems_shown);
        for (size_t i = 1; i <= shown; ++i) write_problem(out, f, i);
        const int64_t rest = f.problems_total - static_cast<int64_t>(shown);
        if (rest > 0)
            out += "<p id=\"more\">" + num(rest) + (rest == 1 ? " more problem" : " more problems") +
                   " not shown here" +
                   (f.problems.size() > shown ? "; the strip and the label track mark the first " +
                                                    num(static_cast<int64_t>(f.problems.size()))
                                              : std::string()) +
                   ".</p>\n";
    }
    out += "</section>\n</body>\n</html>\n";
    return out;
}

// Writes one line per label: start and end in seconds, then the text, parted by tabs. All programs
// come first and the problems follow, so the lines as a whole are not sorted by time.
std::string report_labels(const ReportFacts& f) {
    std::string out;
    const double rate = f.rate > 0 ? f.rate : 1;
    auto label = [&](int64_t from, int64_t to, const std::string& text) {
        std::string clean;
        // A tab or line break inside a saved name would be taken for the end of a field or of the
        // label, so each becomes a space.
        for (char c : text) clean += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
        add(out, "%.6f\t%.6f\t%s\n", from / rate, to / rate, clean.c_str());
    };
    for (const ReportProgram& p : f.programs)
        if (p.start >= 0) label(p.start, p.end, p.saved_name);
    for (size_t i = 0; i < f.problems.size(); ++i) {
        const ReportProblem& p = f.problems[i];
        // A problem with no known sample gets no label, but i still counts it, so the numbers of
        // the later labels match the page's headings.
        if (p.sample < 0) continue;
        // The label starts at from when that is known and otherwise at the sample itself; it ends
        // length samples after sample in both cases. At a rate of 44100, a first problem that is a
        // dropout with from -1, sample 44100 and length 441 runs from 1.000000 to 1.010000 and
        // reads "1 dropout".
        const int64_t from = p.from >= 0 ? p.from : p.sample;
        label(from, p.sample + p.length, num(static_cast<int64_t>(i + 1)) + " " + problem_kind_name(p.kind));
    }
    return out;
}

}  // namespace tapereader
