#include "tapereader/normalizer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_check.h"
#include "common/zx81.h"
#include "tapereader/decoder.h"
#include "tapereader/sample_source.h"

void make_threshold_table(int32_t threshold, unsigned char table[256]) {
    for (int s = 0; s < 256; ++s) {
        int v = s >= zx81::silence_level ? s : 255 - s;  // 128..255
        int distance = 2 * v - 256;                        // 0..254, twice the distance from centre
        table[s] = distance >= threshold ? zx81::war_signal : zx81::war_silence;
    }
}

void apply_threshold(const unsigned char table[256], unsigned char* buf, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) buf[i] = table[buf[i]];
}

uint32_t signal_level(int32_t threshold) {
    uint32_t level = zx81::silence_level;
    while (level < 256 && 2 * static_cast<int32_t>(level) - 256 < threshold) ++level;
    return level;
}

namespace {

// Samples thresholded per step: a fixed count, so that the compiler turns
// the step into vector instructions.
constexpr uint32_t threshold_step = 64;

// rewrites n samples (n at most threshold_step) by the level.
inline void threshold_samples(unsigned char level, unsigned char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char s = p[i];
        const unsigned char folded = (s & 0x80) ? s : static_cast<unsigned char>(~s);
        p[i] = folded >= level ? zx81::war_signal : zx81::war_silence;
    }
}

}  // namespace

void apply_signal_level(uint32_t level, unsigned char* buf, uint32_t n) {
    if (level > 255) {
        memset(buf, zx81::war_silence, n);
        return;
    }
    const unsigned char lv = static_cast<unsigned char>(level);
    uint32_t i = 0;
    for (; i + threshold_step <= n; i += threshold_step) threshold_samples(lv, buf + i, threshold_step);
    threshold_samples(lv, buf + i, n - i);
}

AnalysisWindow analysis_window(uint32_t bread) {
    uint32_t half = bread / 2;
    return AnalysisWindow{half, half + half / 2};
}

int32_t measure_nfill(const unsigned char* buf, uint32_t first, uint32_t end) {
    uint32_t longest = 0, run = 0;
    for (uint32_t i = first; i < end; ++i) {
        if (buf[i] != zx81::war_silence) {
            if (run > longest) longest = run;
            run = 0;
        } else {
            ++run;
        }
    }
    return static_cast<int32_t>(longest);
}

void gap_fill(unsigned char* buf, uint32_t bread, int32_t nfill) {
    if (nfill <= 0) return;
    const uint32_t lim = static_cast<uint32_t>(nfill / 4);
    // walk from silent run to silent run: memchr skips the signal between them
    uint32_t i = 0;
    while (i < bread) {
        const void* hit = memchr(buf + i, zx81::war_silence, bread - i);
        if (!hit) break;
        const uint32_t start = static_cast<uint32_t>(static_cast<const unsigned char*>(hit) - buf);
        uint32_t end = start + 1;
        while (end < bread && buf[end] == zx81::war_silence) ++end;
        if (end == bread) break;  // a run still open at the chunk's end is never filled
        const uint32_t run = end - start;
        if (run < lim && end > lim) memset(buf + start, zx81::war_signal, run);
        i = end + 1;
    }
}

uint32_t align_window(const unsigned char* buf, uint32_t first, uint32_t end) {
    uint32_t j = first;
    while (j < end && buf[j] != zx81::war_silence) ++j;
    while (j < end && buf[j] == zx81::war_silence) ++j;
    return j;
}

void count_periods(const unsigned char* buf, uint32_t j, uint32_t end, int32_t nplat,
                   int32_t hist[period_bins]) {
    memset(hist, 0, sizeof(int32_t) * period_bins);
    const uint32_t min_gap = nplat > 0 ? static_cast<uint32_t>(nplat) : 0;
    uint32_t zeros = 0, dist = 0;
    for (uint32_t i = j; i < end; ++i) {
        if (buf[i] != zx81::war_silence) {
            if (zeros >= min_gap) {
                if (dist < static_cast<uint32_t>(period_bins)) ++hist[dist];
                dist = 0;
            }
            zeros = 0;
        } else {
            ++zeros;
        }
        ++dist;
    }
}

int32_t search_n0(const int32_t hist[period_bins]) {
    int32_t cand = 0;
    for (int32_t m = 0; m < period_bins; ++m) {
        if (hist[m] > hist[cand]) cand = m;
        if (hist[m] < hist[cand] / 4) break;
    }
    return cand;
}

int32_t search_n1(const int32_t hist[period_bins]) {
    int32_t cand = 0;
    for (int32_t m = period_bins - 1; m >= 0; --m) {
        if (hist[m] > hist[cand]) cand = m;
        if (hist[m] < hist[cand] / 4) break;
    }
    return cand;
}

void normalize_chunk(const DecoderOptions& opt, unsigned char* buf, uint32_t bread,
                     BitTiming& timing) {
    apply_signal_level(signal_level(opt.threshold), buf, bread);

    const AnalysisWindow w = analysis_window(bread);
    if (timing.nfill == 0) {
        timing.nfill = measure_nfill(buf, w.first, w.end);
        if (opt.more_info)
            printf("treshhold=%d bread=%u nfill=%d\n", opt.threshold, bread, timing.nfill);
    }
    if (timing.nfill == 0) return;

    gap_fill(buf, bread, timing.nfill);

    if (timing.n0 != 0 && timing.n1 != 0) return;
    int32_t period_hist[period_bins];
    const int32_t nplat = nplat_of(timing);
    count_periods(buf, align_window(buf, w.first, w.end), w.end, nplat, period_hist);
    printf("\nnplat = %d\n", nplat);
    timing.n0 = search_n0(period_hist);
    timing.n1 = search_n1(period_hist);
    printf("\nnplat = %d n0=%d n1=%d\n", nplat, timing.n0, timing.n1);
}

namespace {

// closes the recording and the war file after a failure (the war file unchecked).
void close_both(SampleSource& src, FILE* war) {
    fclose(war);
    sample_source_close(src);
}

}  // namespace

bool make_war_file(const DecoderOptions& opt, const std::string& raw_path,
                   const std::string& war_path, BitTiming& timing) {
    SampleSource src;
    if (!sample_source_open(src, raw_path, opt)) return false;
    FILE* war = fopen(war_path.c_str(), "wb");
    if (!war) {
        fprintf(stderr, " *** error ***   Can't open output file %s \n", war_path.c_str());
        sample_source_close(src);
        return false;
    }
    unsigned char* buf = static_cast<unsigned char*>(malloc(chunk_samples));
    if (!buf) {
        fprintf(stderr, " *** error ***   Not enough memory \n");
        close_both(src, war);
        return false;
    }

    bool ok = true;
    uint32_t bread;
    do {
        bread = static_cast<uint32_t>(sample_source_read(src, buf, chunk_samples));
        if (src.read_failed) {
            fprintf(stderr, " *** error ***   Can't read file %s \n", raw_path.c_str());
            ok = false;
            break;
        }
        normalize_chunk(opt, buf, bread, timing);
        if (fwrite(buf, 1, bread, war) != bread) {
            fprintf(stderr, " *** error ***   Can't write file %s \n", war_path.c_str());
            ok = false;
            break;
        }
    } while (bread == chunk_samples);
    free(buf);

    if (!ok) {
        close_both(src, war);
        return false;
    }
    bool written = fputc(zx81::war_end, war) != EOF;
    written = close_output(war) && written;
    sample_source_close(src);
    if (!written) {
        fprintf(stderr, " *** error ***   Can't write file %s \n", war_path.c_str());
        return false;
    }
    return true;
}
