// Each clean-up pass of the conditioner does its one change to the burst decisions and passes
// everything else through unchanged, delayed by exactly its look-ahead.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tapereader/blip_pass.h"
#include "tapereader/hole_pass.h"
#include "tapereader/lonely_pass.h"
#include "tapereader/run_window.h"
#include "tapereader/stuck_pass.h"

using namespace tapereader;

namespace {

// At this rate the passes' limits are small whole numbers of samples: holes
// below 5 are filled, blips below 15 dropped, tails of 5 trimmed, gaps evened
// by up to 40, dropouts at 36, stuck bursts at 400, lonely silences at 80
// (or 60 beside 80).
constexpr int rate = 20000;

// returns the decisions of a pattern such as "0:10 1:20" (value:count, in order).
Runs runs_of(const std::string& pattern) {
    Runs runs;
    std::istringstream in(pattern);
    std::string item;
    while (in >> item) {
        const size_t colon = item.find(':');
        runs_append(runs, 0, static_cast<Decision>(std::stoi(item.substr(0, colon))),
                    std::stoull(item.substr(colon + 1)));
    }
    return runs;
}

// returns the pattern of runs, dropping their first skip decisions.
std::string pattern_of(const Runs& runs, uint64_t skip) {
    std::string s;
    for (Run r : runs) {
        const uint64_t drop = std::min(skip, r.length);
        skip -= drop;
        r.length -= drop;
        if (r.length == 0) continue;
        if (!s.empty()) s += ' ';
        s += std::to_string(r.value) + ":" + std::to_string(r.length);
    }
    return s;
}

// returns what pass p makes of pattern, realigned with its input: the pattern
// is followed by the look-ahead's worth of silence to flush it, and the
// window's initial silence is dropped. in_pieces feeds it one run at a time.
template <class Pass>
std::string through(Pass& p, const std::string& pattern, bool in_pieces = false) {
    Runs in = runs_of(pattern);
    runs_append(in, 0, 0, p.window.size);
    Runs out;
    if (in_pieces) {
        for (const Run& r : in) p.pass(Runs{r}, out);
    } else {
        p.pass(in, out);
    }
    // pieces may leave neighbouring runs of one value: join them
    Runs joined;
    for (const Run& r : out) runs_append(joined, 0, r.value, r.length);
    return pattern_of(joined, p.window.size);
}

struct Row {
    const char* name;
    const char* in;
    const char* want;
};

// runs every row through a fresh pass made by init, whole and in pieces.
template <class Pass, class Init>
void check_rows(const Row* rows, size_t n, Init init) {
    for (size_t k = 0; k < n; ++k) {
        for (bool pieces : {false, true}) {
            Pass p;
            init(p);
            EXPECT_EQ(through(p, rows[k].in, pieces), rows[k].want)
                << rows[k].name << (pieces ? " (in pieces)" : "");
        }
    }
}

// returns n bursts of 60 with gaps of gap in between, then one gap of odd and a last burst.
std::string gaps_pattern(int n, int gap, int odd) {
    std::string s = "0:100";
    for (int i = 0; i < n; ++i) s += " 1:60 0:" + std::to_string(i + 1 < n ? gap : odd);
    return s + " 1:60 0:100";
}

// returns the silence between the last two bursts of a pattern.
uint64_t last_gap(const std::string& pattern) {
    const Runs runs = runs_of(pattern);
    // ... burst, gap, burst, final silence
    return runs.size() >= 4 ? runs[runs.size() - 3].length : 0;
}

}  // namespace

TEST(HolePass, FillsShortHolesInsideABurst) {
    const Row rows[] = {
        {"short_hole_filled", "0:10 1:20 0:3 1:20 0:10", "0:10 1:43 0:10"},
        {"hole_of_4_filled", "0:10 1:20 0:4 1:20 0:10", "0:10 1:44 0:10"},
        {"hole_of_5_kept", "0:10 1:20 0:5 1:20 0:10", "0:10 1:20 0:5 1:20 0:10"},
        {"silence_before_first_burst_kept", "0:3 1:20 0:10", "0:3 1:20 0:10"},
    };
    check_rows<HolePass>(rows, sizeof rows / sizeof rows[0], [](HolePass& p) { hole_pass_init(p, rate); });
}

TEST(BlipPass, DropsBlipsAndTrimsTails) {
    const Row rows[] = {
        {"blip_dropped", "0:50 1:10 0:50", "0:110"},
        {"blip_of_14_dropped", "0:50 1:14 0:50", "0:114"},
        {"burst_of_15_trimmed", "0:50 1:15 0:50", "0:50 1:10 0:55"},
        {"burst_trimmed", "0:50 1:30 0:50", "0:50 1:25 0:55"},
    };
    check_rows<BlipPass>(rows, sizeof rows / sizeof rows[0], [](BlipPass& p) { blip_pass_init(p, rate); });
}

TEST(BlipPass, EvensOutGapsOnceTheUsualGapIsKnown) {
    // bursts of 60 (55 after the tail trim) with silences of 17: gaps of 22, the usual gap
    struct GapRow { const char* name; int bursts; int odd; uint64_t want; };
    const GapRow rows[] = {
        {"regular_gap_kept", 30, 17, 22},
        {"short_gap_widened_to_the_floor", 30, 7, 19},
        {"long_gap_narrowed_to_the_ceiling", 30, 30, 25},
        {"dropout_left_alone", 30, 60, 65},
        {"short_gap_kept_before_24_gaps", 10, 7, 12},
        {"long_gap_kept_before_24_gaps", 10, 30, 35},
    };
    for (const GapRow& r : rows) {
        BlipPass p;
        blip_pass_init(p, rate);
        EXPECT_EQ(last_gap(through(p, gaps_pattern(r.bursts, 17, r.odd))), r.want) << r.name;
    }
}

TEST(StuckPass, DropsBurstsTooLongForAnyBit) {
    const Row rows[] = {
        {"longest_kept", "0:10 1:399 0:10", "0:10 1:399 0:10"},
        {"stuck_dropped", "0:10 1:400 0:10", "0:420"},
        {"long_stuck_dropped", "0:10 1:1000 0:10 1:20 0:10", "0:1020 1:20 0:10"},
        {"bit_kept", "0:10 1:60 0:10", "0:10 1:60 0:10"},
    };
    check_rows<StuckPass>(rows, sizeof rows / sizeof rows[0], [](StuckPass& p) { stuck_pass_init(p, rate); });
}

TEST(LonelyPass, DropsABurstWithLongSilenceOnBothSides) {
    const Row rows[] = {
        {"lonely_dropped", "0:100 1:30 0:100", "0:230"},
        {"neighbour_after_kept", "0:100 1:30 0:20 1:30 0:100", "0:100 1:30 0:20 1:30 0:100"},
        {"silence_of_59_after_kept", "0:100 1:30 0:59 1:30 0:20 1:30 0:100",
         "0:100 1:30 0:59 1:30 0:20 1:30 0:100"},
        {"silence_of_59_before_kept", "0:100 1:30 0:20 1:30 0:59 1:30 0:100",
         "0:100 1:30 0:20 1:30 0:59 1:30 0:100"},
        {"pair_of_clicks_dropped", "0:100 1:30 0:60 1:30 0:100", "0:320"},
        {"pair_of_clicks_79_apart_dropped", "0:80 1:30 0:79 1:30 0:80", "0:299"},
        {"last_bit_of_a_cut_recording_kept", "0:100 1:30 0:20 1:30 0:100", "0:100 1:30 0:20 1:30 0:100"},
        {"start_of_recording_counts_as_silence", "1:30 0:100", "0:130"},
    };
    check_rows<LonelyPass>(rows, sizeof rows / sizeof rows[0],
                           [](LonelyPass& p) { lonely_pass_init(p, rate, 400); });
}

TEST(RunWindow, DelaysByItsSizeAndChangesTheNewestDecisions) {
    RunWindow w;
    window_init(w, 5);
    window_push(w, 1, 4);
    window_push(w, 0, 3);
    window_set(w, 1, 3, 1);  // the decisions aged 1 to 3: the last one and the first two zeros
    Runs out;
    window_emit(w, out);
    EXPECT_EQ(pattern_of(out, 0), "0:5 1:2");  // the initial zeros, then the oldest pushed
    window_push(w, 0, 5);
    window_emit(w, out);
    EXPECT_EQ(pattern_of(out, 0), "0:5 1:6 0:1");
}
