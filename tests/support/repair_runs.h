// Test support for the end-to-end repair tests: tapewriter's recording of the
// repair program, where one bit's burst lies in a raw recording, and a decode
// of a raw recording in a fresh folder.
#ifndef ZX81_TESTS_SUPPORT_REPAIR_RUNS_H
#define ZX81_TESTS_SUPPORT_REPAIR_RUNS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/repair_fixture.h"
#include "support/run.h"

namespace zxtest {

// returns the raw recording writer makes of p saved as TEST.
inline std::string repair_recording(const std::string& writer, const Bytes& p) {
    TempDir dir;
    write_file(dir.file("test.p"), std::string(p.begin(), p.end()));
    EXPECT_EQ(run_in(dir.path(), writer, {"test.p", "t.raw"}).status, 0);
    return read_file(dir.file("t.raw"));
}

// returns the raw recording writer makes of a side holding p saved as ONE, then as TWO.
inline std::string repair_side_recording(const std::string& writer, const Bytes& p) {
    TempDir dir;
    write_file(dir.file("one.p"), std::string(p.begin(), p.end()));
    write_file(dir.file("two.p"), std::string(p.begin(), p.end()));
    EXPECT_EQ(run_in(dir.path(), writer, {"one.p", "two.p", "side.raw"}).status, 0);
    return read_file(dir.file("side.raw"));
}

// returns the index among such a side's bits of bit (0: the most significant)
// of the second program's P-file byte offset: its bits follow the first's name
// (ONE) and bytes, then its own name (TWO).
inline size_t repair_side_bit_of(size_t offset, int bit) {
    return 8 * (3 + repair_program_bytes().size()) + repair_bit_of(offset, bit) - repair_name_bits + 24;
}

// finds the burst of bit k of an 8-bit raw recording made by tapewriter (a
// burst: samples off 128 after at least 20 at 128, until 20 at 128 again):
// its first and last sample; returns false, with a failure, when there is none.
inline bool repair_burst_span(const std::string& raw, size_t k, size_t& first, size_t& last) {
    size_t silent = 1000, seen = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const bool quiet = static_cast<unsigned char>(raw[i]) == 128;
        if (!quiet && silent >= 20 && seen++ == k) {
            first = last = i;
            for (size_t j = i, gap = 0; j < raw.size() && gap < 20; ++j) {
                gap = static_cast<unsigned char>(raw[j]) == 128 ? gap + 1 : 0;
                if (gap == 0) last = j;
            }
            return true;
        }
        silent = quiet ? silent + 1 : 0;
    }
    ADD_FAILURE() << "no burst " << k;
    return false;
}

// runs reader on data saved as rec.raw with args in a fresh folder; with
// then, runs reader with those args afterwards too and gives that run.
inline RunResult repair_decode(const std::string& reader, const std::string& data,
                               const std::vector<std::string>& args, const std::vector<std::string>& then = {}) {
    TempDir dir;
    write_file(dir.file("rec.raw"), data);
    std::vector<std::string> all = {"rec.raw"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = run_in(dir.path(), reader, all);
    if (!then.empty()) {
        RunResult later = run_in(dir.path(), reader, then);
        later.before = r.files;
        return later;
    }
    return r;
}

}  // namespace zxtest

#endif
