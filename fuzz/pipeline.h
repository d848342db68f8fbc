// The whole decoding pipeline run in-process on one recording, as tapereader's
// main runs it, with a check of every file each stage leaves behind.
//
// A pipeline input is three setting bytes, then the recording's bytes:
//   byte 0  threshold (n=), a signed byte
//   byte 1  tolerance divisor (k=), a signed byte; 0 (refused by the option reader) reads as 3
//   byte 2  flags: 1 -i, 2 -o, 4 -a (condition raw samples), 8 -m
#ifndef ZX81_FUZZ_PIPELINE_H
#define ZX81_FUZZ_PIPELINE_H

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tapereader/assembly.h"
#include "tapereader/classifier.h"
#include "tapereader/decoder.h"
#include "tapereader/naming.h"
#include "tapereader/normalizer.h"

namespace zxfuzz {

using namespace tapereader;

constexpr size_t pipeline_header_bytes = 3;

// returns true when a recording begins with the signature of an audio file,
// so that the sample source reads it through libsndfile.
inline bool looks_like_audio(const std::string& r) {
    if (r.size() < 4) return false;
    const std::string tag = r.substr(0, 4);
    return tag == "RIFF" || tag == "RIFX" || tag == "RF64" || tag == "FORM" || tag == "fLaC" ||
           tag == "OggS";
}

// returns the settings that a pipeline input's header bytes select.
inline DecoderOptions pipeline_options(const uint8_t* header) {
    DecoderOptions opt;
    opt.threshold = static_cast<int8_t>(header[0]);
    opt.k = static_cast<int8_t>(header[1]) == 0 ? 3 : static_cast<int8_t>(header[1]);
    opt.unknown_as_zero = (header[2] & 1) ? 1 : 0;
    opt.unknown_as_one = (header[2] & 2) ? 1 : 0;
    opt.condition = (header[2] & 4) ? 1 : 0;
    opt.more_info = (header[2] & 8) ? 1 : 0;
    return opt;
}

// applies the plain sample rules to one chunk w (already a copy of the
// samples) and updates t: thresholding, nfill in the analysis window while it
// is 0, the gap fill, and the period histogram with its two peak searches
// while n0 or n1 is 0.
ZXFUZZ_PLAIN inline void plain_chunk(std::string& w, int32_t threshold, BitTiming& t) {
    const size_t n = w.size();
    for (size_t i = 0; i < n; ++i) {
        const int s = static_cast<unsigned char>(w[i]);
        const int v = s >= 128 ? s : 255 - s;
        w[i] = (2 * v - 256 >= threshold) ? static_cast<char>(240) : '\0';
    }
    const size_t first = n / 2, end = first + first / 2;
    if (t.nfill == 0) {
        int64_t run = 0, nfill = 0;
        for (size_t i = first; i < end; ++i) {
            if (w[i] != 0) {
                if (run > nfill) nfill = run;
                run = 0;
            } else {
                ++run;
            }
        }
        t.nfill = static_cast<int32_t>(nfill);
    }
    if (t.nfill == 0) return;
    const size_t lim = static_cast<size_t>(t.nfill / 4);
    size_t gap = 0;
    for (size_t i = 0; i < n; ++i) {
        if (w[i] != 0) {
            if (gap >= 1 && gap < lim && i > lim)
                for (size_t k = i - gap; k < i; ++k) w[k] = static_cast<char>(240);
            gap = 0;
        } else {
            ++gap;
        }
    }
    if (t.n0 != 0 && t.n1 != 0) return;
    int64_t hist[512] = {0};
    size_t j = first;
    while (j < end && w[j] != 0) ++j;
    while (j < end && w[j] == 0) ++j;
    const int64_t nplat = (int64_t{t.nfill} * 2) / 3;
    int64_t zeros = 0, dist = 0;
    for (size_t i = j; i < end; ++i) {
        if (w[i] != 0) {
            if (zeros >= nplat) {
                if (dist < 512) ++hist[dist];
                dist = 0;
            }
            zeros = 0;
        } else {
            ++zeros;
        }
        ++dist;
    }
    int cand = 0;
    for (int m = 0; m < 512; ++m) {
        if (hist[m] > hist[cand]) cand = m;
        if (hist[m] < hist[cand] / 4) break;
    }
    t.n0 = cand;
    cand = 0;
    for (int m = 511; m >= 0; --m) {
        if (hist[m] > hist[cand]) cand = m;
        if (hist[m] < hist[cand] / 4) break;
    }
    t.n1 = cand;
}

// returns the war file that the plain sample rules give for samples, read in
// chunks of 2,000,000 (a size that is a multiple of it ends with an empty
// chunk); t receives the timing they measure.
ZXFUZZ_PLAIN inline std::string expected_war(const std::string& samples, int32_t threshold,
                                             BitTiming& t) {
    constexpr size_t chunk = chunk_samples;
    t = BitTiming();
    std::string war;
    size_t at = 0;
    for (;;) {
        std::string w = samples.substr(at, chunk);
        at += w.size();
        const bool full = w.size() == chunk;
        plain_chunk(w, threshold, t);
        war += w;
        if (!full) break;
    }
    return war + static_cast<char>(255);
}

// returns the bit file that the classifier should make from war, worked out
// the plain way: a bit ends at a signal byte after at least nplat silent bytes.
ZXFUZZ_PLAIN inline std::string expected_bits(const std::string& war, const BitTiming& t, int32_t k) {
    const int64_t nplat = (int64_t{t.nfill} * 2) / 3;
    const int64_t tol = k == 0 ? 0 : (int64_t{t.n1} - t.n0) / k;
    std::string bits;
    int64_t silent = 0, span = 0, column = 0;
    bool armed = false;
    for (char c : war) {
        if (c == 0) {
            ++silent;
        } else {
            if (silent >= nplat) {
                if (armed) {
                    const int64_t len = span - silent + t.nfill;
                    char b = '?';
                    if (len >= t.n0 - tol && len <= t.n0 + tol) b = '0';
                    else if (len >= t.n1 - tol && len <= t.n1 + tol) b = '1';
                    if (column == 64) {
                        bits += '\n';
                        column = 0;
                    }
                    bits += b;
                    ++column;
                }
                span = 0;
            }
            armed = true;
            silent = 0;
        }
        ++span;
    }
    return bits;
}

// runs and checks the saved-name and P stages on the bit file at bit_path
// (content bits); returns the saved name.
inline std::string check_assembly(const DecoderOptions& opt, const std::string& bit_path,
                           const std::string& bits, const std::string& p_path) {
    std::string name;
    ZXFUZZ_CHECK(read_saved_name(bit_path, name));
    ZXFUZZ_CHECK(name == saved_name_of(bits));
    ZXFUZZ_CHECK(make_p_file(opt, bit_path, p_path, static_cast<int32_t>(name.size())));
    std::string p;
    ZXFUZZ_CHECK(read_bytes(p_path, p));
    BitStream want = p_bytes_of(bits, opt.unknown_as_zero, opt.unknown_as_one, name.size());
    ZXFUZZ_CHECK(p == want.bytes);
    return name;
}

// What a pipeline run measured and made.
struct PipelineRun {
    bool war_made = false;
    BitTiming timing;
    bool decoded = false;  // the bit, name and P stages ran
    std::string name;      // the saved name
    std::string p;         // the P file's bytes
};

// runs the stages on the recording at raw_path (size bytes) and checks each
// stage's file; audio is true when the recording may be an audio file, whose
// war file has one byte per frame instead of one per byte.
inline PipelineRun run_pipeline(const DecoderOptions& opt, const std::string& raw_path,
                                size_t size, bool audio) {
    PipelineRun run;
    const std::string war_path = scratch("rec.war"), bit_path = scratch("rec.bit"),
                      p_path = scratch("rec.p");
    clear_scratch({"rec.war", "rec.bit", "rec.p"});

    run.war_made = make_war_file(opt, raw_path, war_path, run.timing);
    std::string war;
    if (!run.war_made) {
        // a raw file is always readable; only an audio file may be refused
        ZXFUZZ_CHECK(audio);
        return run;
    }
    ZXFUZZ_CHECK(read_bytes(war_path, war));
    ZXFUZZ_CHECK(is_war_file(war));
    if (!audio) ZXFUZZ_CHECK(war.size() == size + 1);
    const BitTiming& t = run.timing;
    if (!audio && !opt.condition) {
        // plain rules, without conditioning: the same war file and the same timing
        std::string samples;
        ZXFUZZ_CHECK(read_bytes(raw_path, samples));
        BitTiming plain;
        ZXFUZZ_CHECK(war == expected_war(samples, opt.threshold, plain));
        ZXFUZZ_CHECK(plain.nfill == t.nfill && plain.n0 == t.n0 && plain.n1 == t.n1);
    }
    ZXFUZZ_CHECK((t.n0 == 0) == (t.n1 == 0));
    ZXFUZZ_CHECK(t.nfill >= 0 && t.n0 >= 0 && t.n0 < 512 && t.n1 >= 0 && t.n1 < 512);
    if (t.n0 == 0 || t.n1 == 0) return run;

    ZXFUZZ_CHECK(make_bit_file(opt, t, war_path, bit_path));
    std::string bits;
    ZXFUZZ_CHECK(read_bytes(bit_path, bits));
    ZXFUZZ_CHECK(is_bit_file(bits));
    ZXFUZZ_CHECK(bits == expected_bits(war, t, opt.k));

    run.name = check_assembly(opt, bit_path, bits, p_path);
    run.decoded = true;
    ZXFUZZ_CHECK(read_bytes(p_path, run.p));
    return run;
}

}  // namespace zxfuzz

#endif
