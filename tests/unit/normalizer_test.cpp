// The normalizer's pieces turn samples into signal and silence, fill gaps and measure nfill, n0 and n1 as a chunk walk requires.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tapereader/decoder.h"
#include "tapereader/normalizer.h"

using namespace tapereader;

namespace {

// returns war values for a pattern: '#' signal (240), '.' silence (0).
std::vector<unsigned char> war_of(const std::string& pattern) {
    // 240 is the value that thresholding writes for signal, so these buffers look like its output.
    std::vector<unsigned char> v;
    for (char c : pattern) v.push_back(c == '#' ? 240 : 0);
    return v;
}

// returns the pattern of war values (any non-zero value as '#').
std::string pattern_of(const std::vector<unsigned char>& v) {
    std::string s;
    for (unsigned char b : v) s += b ? '#' : '.';
    return s;
}

// returns n copies of c.
std::string rep(size_t n, char c) { return std::string(n, c); }

// returns a histogram holding the given counts, 0 elsewhere.
std::vector<int32_t> hist_of(const std::map<int, int32_t>& counts) {
    // Bins are distances in samples between bit starts, and the vector has the full size that the
    // counting and search functions work on.
    std::vector<int32_t> h(period_bins, 0);
    for (auto& [bin, count] : counts) h[bin] = count;
    return h;
}

// Raw samples of the recorded bit stream used by the worked example.
struct WorkedExample {
    // Samples as recorded, with 128 as the middle level, before any thresholding.
    std::vector<unsigned char> raw;
    std::string war;  // what thresholding and gap fill make of it
};

// returns bits of 29 samples of 128 followed by a train of 26 ('0') or 58 ('1')
// samples in which every 13th sample, the first included, is 128 and the rest 200.
WorkedExample worked_example(const std::string& bits) {
    WorkedExample w;
    for (char bit : bits) {
        int train = bit == '1' ? 58 : 26;
        w.raw.insert(w.raw.end(), 29, 128);
        // The dips to 128 inside a train are single silent samples that gap fill must close. The
        // one at i = 0 instead lengthens the pause before the train.
        for (int i = 0; i < train; ++i) w.raw.push_back(i % 13 == 0 ? 128 : 200);
        // The pause is 29 samples plus the low first sample of the train, 30 in all. A '0' bit
        // thus spans 30 + 25 = 55 samples and a '1' bit 30 + 57 = 87, which are the n0 and n1
        // expected later.
        w.war += rep(30, '.') + rep(train - 1, '#');
    }
    return w;
}

// returns what normalize_chunk tells while rewriting buf.
std::string normalize(const DecoderOptions& opt, std::vector<unsigned char>& buf, BitTiming& t) {
    return normalize_chunk(opt, buf.data(), static_cast<uint32_t>(buf.size()), t);
}

}  // namespace

// Silence is a band around 128 that reaches half the threshold each way, with the upper end
// excluded: 30 gives 113 to 142. An odd threshold rounds the half up, so 31 gives 112 to 143. At 0
// or below the band is empty, and at 255 it covers every sample value.
TEST(Threshold, Table) {
    struct Row { const char* name; int32_t threshold; int sample; int want; };
    const Row rows[] = {
        {"112_signal", 30, 112, 240},   {"113_silence", 30, 113, 0},
        {"127_silence", 30, 127, 0},    {"128_silence", 30, 128, 0},
        {"142_silence", 30, 142, 0},    {"143_signal", 30, 143, 240},
        {"0_signal", 30, 0, 240},       {"255_signal", 30, 255, 240},
        {"zero_all_signal_127", 0, 127, 240}, {"zero_all_signal_128", 0, 128, 240},
        {"negative_all_signal", -7, 128, 240},
        {"254_keeps_extremes", 254, 0, 240}, {"254_drops_1", 254, 1, 0},
        {"255_all_silence_0", 255, 0, 0},    {"255_all_silence_255", 255, 255, 0},
        {"odd_threshold_drops_112", 31, 112, 0}, {"odd_threshold_keeps_111", 31, 111, 240},
        {"odd_threshold_drops_143", 31, 143, 0}, {"odd_threshold_keeps_144", 31, 144, 240},
    };
    unsigned char table[256];
    for (const Row& r : rows) {
        // The same array serves all rows, so the function has to write the silent entries as well
        // as the signal ones.
        make_threshold_table(r.threshold, table);
        EXPECT_EQ(table[r.sample], r.want) << r.name;
    }
}

TEST(Threshold, AppliesTableToEverySample) {
    unsigned char table[256];
    make_threshold_table(30, table);
    // The samples sit on both sides of each band edge, 112 and 113 below, 142 and 143 above.
    std::vector<unsigned char> buf = {0, 112, 113, 127, 128, 142, 143, 255};
    apply_threshold(table, buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(pattern_of(buf), "##....##");
}

// The window starts at half the chunk and is a quarter long, each division rounded down: 7 samples
// give 3 and 3 + 1 = 4. The end is excluded, so chunks of fewer than four samples have an empty
// window.
TEST(AnalysisWindow, Bounds) {
    struct Row { const char* name; uint32_t bread, first, end; };
    const Row rows[] = {
        {"empty_chunk", 0, 0, 0},       {"one", 1, 0, 0},
        {"three", 3, 1, 1},             {"four", 4, 2, 3},
        {"seven", 7, 3, 4},             {"odd", 1000001, 500000, 750000},
        {"full_chunk", 2000000, 1000000, 1500000},
    };
    for (const Row& r : rows) {
        AnalysisWindow w = analysis_window(r.bread);
        EXPECT_EQ(w.first, r.first) << r.name;
        EXPECT_EQ(w.end, r.end) << r.name;
    }
}

// nfill is the longest run of silence that a signal sample closes inside the window. A run still
// open at the end is ignored even if signal follows just outside, and of a run that began before
// the window only the inside part counts.
TEST(MeasureNfill, Table) {
    struct Row { const char* name; std::string pattern; uint32_t first, end; int32_t want; };
    const Row rows[] = {
        {"closed_run", "#...#", 0, 5, 3},
        {"longest_of_several", "#.#...#..#", 0, 10, 3},
        {"run_before_window_counts_inside_part", "......#", 3, 7, 3},
        {"run_open_at_window_end", "#.#......", 0, 9, 1},
        {"run_closed_after_window_end", "#.#.....#", 0, 8, 1},
        {"leading_run_closed", "...#", 0, 4, 3},
        {"all_signal", "####", 0, 4, 0},
        {"all_silence", "....", 0, 4, 0},
        {"silence_up_to_end", "##....", 0, 6, 0},
        {"empty_window", "#..#", 2, 2, 0},
    };
    for (const Row& r : rows) {
        std::vector<unsigned char> buf = war_of(r.pattern);
        EXPECT_EQ(measure_nfill(buf.data(), r.first, r.end), r.want) << r.name;
    }
}

// The limit is a quarter of nfill, rounded down: 30 gives 7, so runs of 1 to 6 are filled and 7 is
// kept. The closing signal must also lie at an index above the limit, which is why "#......#"
// stays (index 7) while "##......#" is filled (index 8). With nfill below 8 the limit is at most
// 1, and no run is short enough to fill.
TEST(GapFill, Table) {
    struct Row { const char* name; int32_t nfill; std::string before, after; };
    const Row rows[] = {
        {"runs_1_to_6_filled_7_kept", 30,
         "##########.#......#.......#", "###################.......#"},
        {"closed_at_index_lim_kept", 30, "#......#", "#......#"},
        {"closed_above_lim_filled", 30, "##......#", "#########"},
        {"at_chunk_start_kept", 30, "...#####", "...#####"},
        {"run_at_end_kept", 30, "##########...", "##########..."},
        {"nfill_7_fills_nothing", 7, "##########.#", "##########.#"},
        {"nfill_8_lim_2_index_2_kept", 8, "#.#", "#.#"},
        {"nfill_8_lim_2_index_3_filled", 8, "##.#", "####"},
        {"nfill_8_run_of_lim_kept", 8, "###..#", "###..#"},
        {"nfill_0_fills_nothing", 0, "########.#", "########.#"},
    };
    for (const Row& r : rows) {
        std::vector<unsigned char> buf = war_of(r.before);
        // The buffer is changed in place, and silence that no signal closes before the end of the
        // buffer stays.
        gap_fill(buf.data(), static_cast<uint32_t>(buf.size()), r.nfill);
        EXPECT_EQ(pattern_of(buf), r.after) << r.name;
    }
}

// The walk passes any signal, then the silence after it, and returns the index of the next signal
// sample, so that counting begins at the start of a train. The index counts from the start of the
// buffer, not of the window, and is the window end when no such sample is found.
TEST(AlignWindow, Table) {
    struct Row { const char* name; std::string pattern; uint32_t first, end, want; };
    const Row rows[] = {
        {"skips_signal_then_silence", "##..#", 0, 5, 4},
        {"starts_in_silence", "...#", 0, 4, 3},
        {"only_signal", "####", 0, 4, 4},
        {"signal_then_silence_to_end", "##....", 0, 6, 6},
        {"counted_from_first", "#..##..#", 3, 8, 7},
        {"empty_window", "#.#", 1, 1, 1},
    };
    for (const Row& r : rows) {
        std::vector<unsigned char> buf = war_of(r.pattern);
        EXPECT_EQ(align_window(buf.data(), r.first, r.end), r.want) << r.name;
    }
}

// A bit start is a signal sample with at least nplat silent samples before it, and each one adds
// its distance from the previous start to the histogram. The first distance is measured from the
// index passed in: "#...#" with nplat 3 counts one distance of 4, from index 0 to index 4.
TEST(CountPeriods, Table) {
    struct Row { const char* name; std::string pattern; int32_t nplat; std::map<int, int32_t> want; };
    const Row rows[] = {
        // a bit start needs nplat silent samples before it; nplat - 1 is not enough
        {"exactly_nplat_is_bit_start", "#...#...#..#", 3, {{4, 2}}},
        {"aligned_start_is_no_bit_start", "#...#", 3, {{4, 1}}},
        {"nplat_0_counts_bin_0", "#.#", 0, {{0, 1}, {2, 1}}},
        {"distance_511_counted", "#...#" + rep(507, '#') + "...#", 3, {{4, 1}, {511, 1}}},
        {"distance_512_not_counted_but_restarts", "#...#" + rep(508, '#') + "...#" + rep(6, '#') + "...#",
         3, {{4, 1}, {10, 1}}},
        {"tail_after_last_start_not_counted", "#...#..####", 3, {{4, 1}}},
        {"no_bit_start", "##########", 3, {}},
    };
    for (const Row& r : rows) {
        std::vector<unsigned char> buf = war_of(r.pattern);
        // Filling with 99 shows whether old counts survive, because bins that get no distance must
        // end at 0.
        std::vector<int32_t> hist(period_bins, 99);  // cleared by the count
        // A distance of 512 is dropped, but the start that ended it still becomes the new
        // reference. The row for it therefore expects 10 as the next distance, not 522.
        count_periods(buf.data(), 0, static_cast<uint32_t>(buf.size()), r.nplat, hist.data());
        EXPECT_EQ(hist, hist_of(r.want)) << r.name;
    }
}

// n0 is the peak of the lower cluster and n1 that of the upper, so neither has to be the overall
// maximum: a count of 20 at 87 gives n1 even though bin 55 holds 30. An upper cluster of 3 is
// passed over when the lower one reaches 8. On equal counts n0 takes the lowest bin and n1 the
// highest, and an empty histogram gives 0 for both.
TEST(PeakSearch, Table) {
    struct Row { const char* name; std::map<int, int32_t> counts; int32_t n0, n1; };
    const Row rows[] = {
        {"two_small_clusters", {{55, 3}, {87, 3}}, 55, 87},
        {"small_upper_cluster_passed_over", {{55, 8}, {87, 3}}, 55, 55},
        {"valley_below_a_quarter_stops_upward_walk", {{54, 10}, {55, 30}, {56, 9}, {57, 5}}, 55, 55},
        {"both_clusters_found", {{54, 10}, {55, 30}, {56, 9}, {57, 5}, {87, 20}}, 55, 87},
        {"equal_counts_lowest_and_highest", {{55, 6}, {56, 6}}, 55, 56},
        {"one_bin", {{60, 1}}, 60, 60},
        {"empty", {}, 0, 0},
    };
    for (const Row& r : rows) {
        std::vector<int32_t> hist = hist_of(r.counts);
        EXPECT_EQ(search_n0(hist.data()), r.n0) << r.name;
        EXPECT_EQ(search_n1(hist.data()), r.n1) << r.name;
    }
}

TEST(NormalizeChunk, WorkedExample) {
    // The fixed seed gives the same bits on every run, since the standard defines the output of
    // mt19937.
    std::mt19937 rng(81);
    std::string bits;
    for (int i = 0; i < 100; ++i) bits += (rng() & 1) ? '1' : '0';
    WorkedExample w = worked_example(bits);
    DecoderOptions opt;
    // This option adds the line with threshold, bread and nfill; the nplat lines are printed
    // without it too.
    opt.more_info = true;
    BitTiming t;
    // A copy is needed because normalize_chunk overwrites the samples with war values.
    std::vector<unsigned char> buf = w.raw;
    std::string out = normalize(opt, buf, t);
    EXPECT_EQ(out, "treshhold=30 bread=" + std::to_string(buf.size()) +
                       " nfill=30\n\nnplat = 20\n\nnplat = 20 n0=55 n1=87\n");
    EXPECT_EQ(t.nfill, 30);
    EXPECT_EQ(nplat_of(t), 20);
    EXPECT_EQ(t.n0, 55);
    EXPECT_EQ(t.n1, 87);
    // Timing is measured in a window, but thresholding and gap fill have to cover the whole chunk.
    EXPECT_EQ(pattern_of(buf), w.war);

    // once the timing is known the next chunk is only thresholded and filled
    std::vector<unsigned char> next = {200, 128, 200, 200, 200, 200, 200, 200, 200, 128, 200, 128};
    // nfill is still 30 from the first chunk, so the limit is 7. The gap closed at index 2 stays,
    // the one closed at index 10 is filled, and the silent last sample stays because nothing
    // closes it.
    out = normalize(opt, next, t);
    // more_info is still set, so the empty text shows that nothing was measured again.
    EXPECT_EQ(out, "");
    EXPECT_EQ(pattern_of(next), "#.#########.");
    EXPECT_EQ(t.nfill, 30);
    EXPECT_EQ(t.n0, 55);
    EXPECT_EQ(t.n1, 87);
}

TEST(NormalizeChunk, EmptyHistogramTriesAgainInTheNextChunk) {
    DecoderOptions opt;
    BitTiming t;
    // window [8, 12) of 16 samples: "..##" closes a run of 2, no bit distance follows
    std::vector<unsigned char> buf(16, 200);
    buf[8] = buf[9] = 128;
    // The run of 2 gives nfill 2 and nplat 1. Counting starts at index 10, where the signal
    // begins, and finds no further bit start before the window ends at 12, so n0 and n1 are 0.
    EXPECT_EQ(normalize(opt, buf, t), "\nnplat = 1\n\nnplat = 1 n0=0 n1=0\n");
    EXPECT_EQ(t.nfill, 2);
    EXPECT_EQ(t.n0, 0);
    std::vector<unsigned char> empty;
    // The search runs again because n0 is still 0, and it uses the nfill of 2 kept from the first
    // chunk. An empty chunk with fresh timing prints no nplat lines.
    EXPECT_EQ(normalize(opt, empty, t), "\nnplat = 1\n\nnplat = 1 n0=0 n1=0\n");
}

// Without a closed run of silence nfill stays 0, and the search for nplat, n0 and n1 is not
// reached, so no nplat lines appear. With three samples the window is empty, so the silent middle
// sample is not seen.
TEST(NormalizeChunk, NoTimingMeasured) {
    struct Row { const char* name; int32_t threshold; int32_t more_info; std::vector<unsigned char> raw;
                 std::string war, out; };
    std::vector<unsigned char> noise;
    std::mt19937 rng(7);
    // The cast keeps the low 8 bits, giving samples over the whole byte range. Their exact values
    // do not matter, as thresholds 0 and 255 treat all samples alike.
    for (int i = 0; i < 1000; ++i) noise.push_back(static_cast<unsigned char>(rng()));
    const Row rows[] = {
        {"empty_chunk_with_m", 30, 1, {}, "", "treshhold=30 bread=0 nfill=0\n"},
        {"empty_chunk", 30, 0, {}, "", ""},
        {"three_samples", 30, 1, {112, 128, 143}, "#.#", "treshhold=30 bread=3 nfill=0\n"},
        {"threshold_0_all_signal", 0, 0, noise, rep(1000, '#'), ""},
        {"threshold_255_all_silence", 255, 1, noise, rep(1000, '.'), "treshhold=255 bread=1000 nfill=0\n"},
    };
    for (const Row& r : rows) {
        DecoderOptions opt;
        opt.threshold = r.threshold;
        opt.more_info = r.more_info;
        // Timing carries over from chunk to chunk, so each row needs its own.
        BitTiming t;
        std::vector<unsigned char> buf = r.raw;
        EXPECT_EQ(normalize(opt, buf, t), r.out) << r.name;
        EXPECT_EQ(pattern_of(buf), r.war) << r.name;
        EXPECT_EQ(t.nfill, 0) << r.name;
        EXPECT_EQ(t.n0, 0) << r.name;
        EXPECT_EQ(t.n1, 0) << r.name;
    }
}
