// Fuzz target: the report page and its label track, with arbitrary text from the tape and the
// file system in every place that shows it and an arbitrary program to place problems in.
// None of that text ever becomes markup: the page holds as many angle brackets and quotes as
// the same page with every such text plain; each label is one line of three fields; and
// placing a byte in the program reads nothing outside it.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tapereader/report.h"
#include "tapereader/report_collect.h"

using namespace tapereader;

namespace {

// returns how many of each character of markup the page holds: < > " and '.
ZXFUZZ_PLAIN std::vector<size_t> markup_counts(const std::string& page) {
    static const char markup[] = "<>\"'";
    std::vector<size_t> n(4, 0);
    for (char c : page)
        for (size_t k = 0; k < 4; ++k) n[k] += c == markup[k];
    return n;
}

// returns true when every line of labels is "start\tend\ttext" with no other tab.
ZXFUZZ_PLAIN bool labels_well_formed(const std::string& labels) {
    if (!labels.empty() && labels.back() != '\n') return false;
    size_t tabs = 0;
    for (char c : labels) {
        if (c == '\t') ++tabs;
        if (c == '\r') return false;
        if (c == '\n') {
            if (tabs != 2) return false;
            tabs = 0;
        }
    }
    return true;
}

// returns facts of one program with one problem of each kind, every outside text text.
ReportFacts facts_with(const std::string& text, const std::string& place) {
    ReportFacts f;
    f.file = f.war_path = f.bit_path = f.format = f.rate_source = text;
    f.rate = 22050;
    f.samples = 100000;
    f.n0 = 55, f.n1 = 87, f.nplat = 20, f.threshold = 30, f.k = 3;
    f.closeup_note = text;
    ReportProgram p;
    p.saved_name = p.verdict = p.p_path = text;
    p.start = 100, p.end = 90000;
    f.programs.push_back(p);
    for (ProblemKind kind : {problem_unknown_bit, problem_dropout, problem_assembly_error, problem_repair}) {
        ReportProblem q;
        q.kind = kind;
        q.sample = 1000 + 100 * static_cast<int64_t>(kind);
        q.bit_index = 10;
        q.p_offset = 120;
        q.what = text;
        q.place = place;
        f.problems.push_back(q);
    }
    f.problems_total = static_cast<int64_t>(f.problems.size());
    f.lengths.assign(100, 1);
    f.strip.assign(10, StripBucket{20, 230, 100});
    f.strip_step = 10000;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the first byte: how much of the rest is the text; the rest is the program
    const size_t cut = size == 0 ? 0 : std::min<size_t>(data[0], size - 1);
    const std::string text(reinterpret_cast<const char*>(data) + (size ? 1 : 0), cut);
    const std::vector<unsigned char> p(data + (size ? 1 : 0) + cut, data + size);

    const std::string escaped = xml_escape(text);
    ZXFUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);

    // a byte of the program, anywhere in it and just past it
    std::string place;
    for (int64_t offset : {int64_t{0}, int64_t{116}, static_cast<int64_t>(p.size()) / 2,
                           static_cast<int64_t>(p.size()) - 1, static_cast<int64_t>(p.size())})
        place = program_place(p, offset);

    const std::string page = report_xhtml(facts_with(text, place));
    // the same page with plain text where there was any (an empty text leaves its part out)
    const std::string plain = report_xhtml(facts_with(text.empty() ? "" : "x", place.empty() ? "" : "x"));
    ZXFUZZ_CHECK(markup_counts(page) == markup_counts(plain));
    ZXFUZZ_CHECK(labels_well_formed(report_labels(facts_with(text, place))));
    return 0;
}
