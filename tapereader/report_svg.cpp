// The report's pictures. Every text that comes from the tape or the file
// system goes through xml_escape; numbers are printed with the C locale's
// own formats, so that no locale changes a byte.
#include "tapereader/report_svg.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tapereader {

namespace {

// Heights of the pictures and their parts (SVG user units).
constexpr double strip_top = 34;       // room for the markers' numbers, in rows
constexpr int marker_rows = 3;         // rows of numbers, so that close markers stay readable
constexpr double marker_row = 10;      // height of a row of numbers
constexpr double marker_room = 16;     // width a number needs before the next in its row
constexpr double strip_wave = 120;     // the envelope
constexpr double strip_axis = 24;      // the time axis below it
constexpr double hist_plot = 170;      // the bars
constexpr double hist_axis = 24;
constexpr double trace_height = 70;    // one trace of a close-up
constexpr double trace_gap = 16;       // room for a trace's caption
constexpr double bits_row = 20;        // the row of decoded bits
// Points of a close-up's trace at most; longer traces are drawn as pairs of
// the lowest and highest sample of equal stretches.
constexpr size_t trace_points = 960;

// appends printf-formatted text to out.
void add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, format);
    vsnprintf(&big[0], big.size(), format, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    out += big;
}

// returns the class name of a problem kind, for its colour.
const char* kind_class(ProblemKind kind) {
    switch (kind) {
    case problem_unknown_bit: return "unknown";
    case problem_dropout: return "dropout";
    case problem_assembly_error: return "assembly";
    case problem_repair: return "repair";
    }
    return "unknown";
}

// returns a tick step in seconds that gives at most about ten ticks over seconds.
double tick_step(double seconds) {
    static const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5,
                                   10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    for (double s : steps)
        if (seconds / s <= 10) return s;
    return 7200;
}

// returns the y of an 8-bit sample in a trace of height h starting at top.
double sample_y(int v, double top, double h) { return top + (255 - v) * h / 255.0; }

// opens an svg element of the given height with its accessible name.
void open_svg(std::string& out, double height, const std::string& cls, const std::string& label) {
    add(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"%s\" viewBox=\"0 0 %d %.0f\" "
             "width=\"100%%\" role=\"img\" aria-label=\"%s\">\n",
        cls.c_str(), svg_width, height, xml_escape(label).c_str());
}

// draws the time axis of samples [first, end) at y, width svg_width.
void time_axis(std::string& out, int64_t first, int64_t end, double rate, double y) {
    if (end <= first || rate <= 0) return;
    const double span = static_cast<double>(end - first);
    add(out, "<line class=\"axis\" x1=\"0\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>\n", y, svg_width, y);
    const double t0 = first / rate, t1 = end / rate;
    const double step = tick_step(t1 - t0);
    for (double t = std::ceil(t0 / step) * step; t <= t1 + 1e-9; t += step) {
        const double x = (t * rate - first) * svg_width / span;
        add(out, "<line class=\"tick\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x, y, x,
            y + 4);
        const char* anchor = x < 30 ? "start" : x > svg_width - 30 ? "end" : "middle";
        add(out, "<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">%s</text>\n", x,
            y + 16, anchor, format_time(std::llround(t * rate), rate).c_str());
    }
}

}  // namespace

std::string svg_strip(const ReportFacts& f) {
    std::string out;
    const double height = strip_top + strip_wave + strip_axis;
    open_svg(out, height, "strip", "the whole recording: envelope, programs and problems");
    const int64_t total = std::max<int64_t>(f.samples, 1);
    const double per_sample = static_cast<double>(svg_width) / static_cast<double>(total);
    add(out, "<rect class=\"wave-bg\" x=\"0\" y=\"%.1f\" width=\"%d\" height=\"%.1f\"/>\n", strip_top,
        svg_width, strip_wave);
    for (size_t i = 0; i < f.programs.size(); ++i) {
        const ReportProgram& p = f.programs[i];
        if (p.start < 0) continue;
        const double x = p.start * per_sample, w = std::max(1.0, (p.end - p.start) * per_sample);
        add(out, "<rect class=\"program\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\">"
                 "<title>program %zu, %s: %s to %s</title></rect>\n",
            x, strip_top, w, strip_wave, i + 1, xml_escape(p.saved_name).c_str(),
            format_time(p.start, f.rate).c_str(), format_time(p.end, f.rate).c_str());
    }
    // the envelope: along the highest samples, back along the lowest
    if (!f.strip.empty()) {
        const double step = static_cast<double>(f.strip_step) * per_sample;
        std::string d;
        for (size_t i = 0; i < f.strip.size(); ++i)
            add(d, "%s%.1f %.1f", i == 0 ? "M" : " L", (i + 0.5) * step,
                sample_y(f.strip[i].high, strip_top, strip_wave));
        for (size_t i = f.strip.size(); i-- > 0;)
            add(d, " L%.1f %.1f", (i + 0.5) * step, sample_y(f.strip[i].low, strip_top, strip_wave));
        out += "<path class=\"envelope\" d=\"" + d + " Z\"/>\n";
    }
    add(out, "<line class=\"centre\" x1=\"0\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>\n",
        sample_y(128, strip_top, strip_wave), svg_width, sample_y(128, strip_top, strip_wave));
    // each number goes to the lowest row where it does not meet the one before
    double row_end[marker_rows];
    for (double& e : row_end) e = -marker_room;
    for (size_t i = 0; i < f.problems.size(); ++i) {
        const ReportProblem& p = f.problems[i];
        if (p.sample < 0) continue;
        const double x = p.sample * per_sample;
        const bool shown = i < report_problems_shown;
        int row = 0;
        while (row + 1 < marker_rows && x - row_end[row] < marker_room) ++row;
        if (x - row_end[row] < marker_room) row = 0;  // every row is full here: the lowest
        if (shown) row_end[row] = x;
        add(out, "<g class=\"marker %s\" id=\"marker-%zu\">", kind_class(p.kind), i + 1);
        if (shown) add(out, "<a href=\"#problem-%zu\">", i + 1);
        add(out, "<title>%zu: %s at %s (sample %" PRId64 ")</title>", i + 1, problem_kind_name(p.kind),
            format_time(p.sample, f.rate).c_str(), p.sample);
        const double label_y = strip_top - 5 - row * marker_row;
        add(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x,
            shown ? label_y + 1 : strip_top - 4, x, strip_top + strip_wave);
        if (shown) add(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%zu</text></a>", x,
                       label_y - 2, i + 1);
        out += "</g>\n";
    }
    time_axis(out, 0, total, f.rate, strip_top + strip_wave);
    out += "</svg>\n";
    return out;
}

std::string svg_histogram(const ReportFacts& f) {
    std::string out;
    const double height = hist_plot + hist_axis + 8;
    open_svg(out, height, "histogram", "the measured bit lengths and the windows for 0 and 1");
    // the range shown: every length counted and both windows, with a margin
    int64_t last = f.one_high + 10;
    for (size_t i = f.lengths.size(); i-- > 0;)
        if (f.lengths[i] > 0) {
            last = std::max<int64_t>(last, static_cast<int64_t>(i) + 5);
            break;
        }
    last = std::min<int64_t>(last, static_cast<int64_t>(f.lengths.size()));
    last = std::max<int64_t>(last, 1);
    const double bin_w = static_cast<double>(svg_width) / static_cast<double>(last);
    int64_t peak = 1;
    for (int64_t i = 0; i < last; ++i) peak = std::max(peak, f.lengths[static_cast<size_t>(i)]);
    const double top = 8, base = top + hist_plot;
    auto window = [&](int32_t low, int32_t high, const char* cls, const char* name) {
        if (high < low) return;
        const double x = low * bin_w, w = (high - low + 1) * bin_w;
        add(out, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\">"
                 "<title>%s window: %d to %d samples</title></rect>\n",
            cls, x, top, w, hist_plot, name, low, high);
        add(out, "<text class=\"window-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
            x + w / 2, top + 14, name);
    };
    window(f.zero_low, f.zero_high, "window-zero", "'0'");
    window(f.one_low, f.one_high, "window-one", "'1'");
    // bars on a square-root scale, so that single stray lengths stay visible
    for (int64_t i = 0; i < last; ++i) {
        const int64_t n = f.lengths[static_cast<size_t>(i)];
        if (n == 0) continue;
        const double h = std::max(1.5, hist_plot * std::sqrt(static_cast<double>(n) / peak));
        const bool inside = (i >= f.zero_low && i <= f.zero_high) || (i >= f.one_low && i <= f.one_high);
        add(out, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\">"
                 "<title>%" PRId64 " bits of %" PRId64 " samples</title></rect>\n",
            inside ? "bar" : "bar-outside", i * bin_w, base - h, std::max(bin_w - 0.5, 0.8), h, n, i);
    }
    auto period = [&](int32_t n, const char* name) {
        const double x = (n + 0.5) * bin_w;
        add(out, "<line class=\"period\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                 "<text class=\"period-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s=%d</text>\n",
            x, top + 18, x, base, x, top + 30, name, n);
    };
    period(f.n0, "n0");
    period(f.n1, "n1");
    add(out, "<line class=\"axis\" x1=\"0\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>\n", base, svg_width, base);
    const int64_t step = last > 400 ? 50 : last > 200 ? 25 : last > 80 ? 10 : 5;
    for (int64_t v = 0; v <= last; v += step) {
        const double x = v * bin_w;
        const char* anchor = x < 20 ? "start" : x > svg_width - 20 ? "end" : "middle";
        add(out, "<line class=\"tick\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                 "<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">%" PRId64 "</text>\n",
            x, base, x, base + 4, x, base + 16, anchor, v);
    }
    out += "</svg>\n";
    return out;
}

namespace {

// draws the runs of v (non-zero: on) as blocks between top and top + h.
void draw_runs(std::string& out, const std::vector<unsigned char>& v, unsigned char off,
               double top, double h, const char* cls) {
    const double w = static_cast<double>(svg_width) / static_cast<double>(std::max<size_t>(v.size(), 1));
    size_t i = 0;
    while (i < v.size()) {
        if (v[i] == off) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < v.size() && v[j] != off) ++j;
        add(out, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n", cls,
            i * w, top + 8, (j - i) * w, h - 16);
        i = j;
    }
}

// draws the samples v as a line between top and top + h.
void draw_trace(std::string& out, const std::vector<unsigned char>& v, double top, double h) {
    if (v.empty()) return;
    const double w = static_cast<double>(svg_width) / static_cast<double>(v.size());
    std::string pts;
    if (v.size() <= trace_points) {
        for (size_t i = 0; i < v.size(); ++i)
            add(pts, "%s%.1f,%.1f", i ? " " : "", (i + 0.5) * w, sample_y(v[i], top, h));
    } else {
        const size_t pairs = trace_points / 2;
        for (size_t k = 0; k < pairs; ++k) {
            const size_t a = k * v.size() / pairs, b = std::max(a + 1, (k + 1) * v.size() / pairs);
            const auto mm = std::minmax_element(v.begin() + static_cast<std::ptrdiff_t>(a),
                                                v.begin() + static_cast<std::ptrdiff_t>(b));
            const double x = (a + b) * 0.5 * w;
            add(pts, "%s%.1f,%.1f %.1f,%.1f", k ? " " : "", x, sample_y(*mm.second, top, h), x,
                sample_y(*mm.first, top, h));
        }
    }
    out += "<polyline class=\"trace\" points=\"" + pts + "\"/>\n";
}

}  // namespace

std::string svg_close_up(const ReportFacts& f, size_t number) {
    std::string out;
    if (number == 0 || number > f.problems.size()) return out;
    const ReportProblem& p = f.problems[number - 1];
    const CloseUp& c = p.close;
    if (c.read.empty() && c.war.empty()) return out;
    const size_t n = std::max(c.read.size(), c.war.size());
    const bool cond = !c.conditioned.empty();
    const bool read = !c.read.empty();  // a stream's samples as read are gone
    const int traces = (cond ? 1 : 0) + (read ? 1 : 0) + 1;
    const double height = traces * (trace_height + trace_gap) + bits_row + strip_axis;
    char label[120];
    snprintf(label, sizeof label, "close-up of problem %zu", number);
    open_svg(out, height, "close-up", label);
    const double per_sample = static_cast<double>(svg_width) / static_cast<double>(n);
    const int64_t last = c.first + static_cast<int64_t>(n);
    double top = 0;
    auto caption = [&](const char* text) {
        add(out, "<text class=\"caption\" x=\"2\" y=\"%.1f\">%s</text>\n", top + 12, text);
        top += trace_gap;
    };
    if (read) {
        caption("as read");
        add(out, "<rect class=\"trace-bg\" x=\"0\" y=\"%.1f\" width=\"%d\" height=\"%.1f\"/>\n", top,
            svg_width, trace_height);
        draw_trace(out, c.read, top, trace_height);
        top += trace_height;
    }
    if (cond) {
        caption("conditioned (burst or silence)");
        add(out, "<rect class=\"trace-bg\" x=\"0\" y=\"%.1f\" width=\"%d\" height=\"%.1f\"/>\n", top,
            svg_width, trace_height);
        draw_runs(out, c.conditioned, 128, top, trace_height, "burst");
        top += trace_height;
    }
    caption("war file: signal or silence");
    add(out, "<rect class=\"trace-bg\" x=\"0\" y=\"%.1f\" width=\"%d\" height=\"%.1f\"/>\n", top,
        svg_width, trace_height);
    draw_runs(out, c.war, 0, top, trace_height, "signal");
    top += trace_height;
    // the decoded bits: each from its first sample to the one that closed it
    for (const ReportBit& b : p.bits) {
        const int64_t s = std::max(b.start, c.first), e = std::min(b.end, last);
        if (e <= s) continue;
        const double x = (s - c.first) * per_sample, w = (e - s) * per_sample;
        const bool bad = b.c == '?';
        add(out, "<g class=\"%s\"><title>bit %c, line %" PRId64 " column %" PRId64
                 " of the bit file, measured %" PRId64 " samples</title>"
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>"
                 "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%c</text></g>\n",
            bad ? "bit bad" : "bit", b.c, b.index / 64 + 1, b.index % 64 + 1, b.length, x + 0.5, top + 2,
            std::max(w - 1, 0.5), bits_row - 4, x + w / 2, top + 15, b.c);
    }
    if (p.sample >= c.first && p.sample < last) {
        const double x = (p.sample - c.first + 0.5) * per_sample;
        add(out, "<line class=\"spot\" x1=\"%.1f\" y1=\"0\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x, x,
            top + bits_row);
    }
    if (p.kind == problem_dropout && p.length > 0) {
        const int64_t s = std::max(p.sample, c.first), e = std::min(p.sample + p.length, last);
        if (e > s)
            add(out, "<rect class=\"lost\" x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"%.1f\"/>\n",
                (s - c.first) * per_sample, (e - s) * per_sample, top);
    }
    time_axis(out, c.first, last, f.rate, top + bits_row);
    out += "</svg>\n";
    return out;
}

}  // namespace tapereader
