// The conditioned source gives the same samples, doubts, levels and failure whether its stages all run on the caller's thread, searching has a thread of its own, or detecting and searching each have one, however the caller's reads are cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/signals.h"
#include "tapereader/conditioned_source.h"

using namespace tapereader;

namespace {

// A recording held in memory, read at full precision; a read error after fail_at samples (none when 0).
class MemoryBackend : public SampleBackend {
public:
    MemoryBackend(std::vector<float> x, int rate, size_t fail_at) : x_(std::move(x)), rate_(rate), fail_at_(fail_at) {
        format_.rate = rate;
        format_.sample_bits = 16;
    }
    size_t read_bytes(unsigned char*, size_t) override { return 0; }
    int start_full_precision(const DecoderOptions&, bool) override { return rate_; }
    size_t read_full(float* out, size_t n) override {
        const size_t end = fail_at_ > 0 ? std::min(fail_at_, x_.size()) : x_.size();
        const size_t got = std::min(n, end - at_);
        std::copy(x_.begin() + static_cast<long>(at_), x_.begin() + static_cast<long>(at_ + got), out);
        at_ += got;
        if (got < n && fail_at_ > 0) failed_ = true;
        return got;
    }
    int full_precision_bits() const override { return 16; }
    std::string channel_note() const override { return ""; }
    bool failed() const override { return failed_; }
    const RecordingFormat& format() const override { return format_; }

private:
    std::vector<float> x_;
    int rate_;
    size_t fail_at_;
    size_t at_ = 0;
    bool failed_ = false;
    RecordingFormat format_;
};

// What a conditioned read of a recording gives.
struct Conditioned {
    std::string samples;
    bool failed = false;
    std::vector<BurstDoubt> doubts;
    ConditionerLevels levels;
};

// conditions x (rate samples/s, a read error after fail_at samples) with its stages on threads
// threads, read in pieces of the sizes of steps in turn.
Conditioned condition(const std::vector<float>& x, int rate, size_t fail_at, int threads) {
    MemoryBackend backend(x, rate, fail_at);
    ConditionedSource c;
    c.threads = threads;
    DecoderOptions opt;
    opt.condition = true;
    opt.more_info = true;
    conditioned_start(c, backend, opt, true);
    c.report_levels = false;  // measured (-m), compared here rather than printed
    EXPECT_TRUE(c.pipeline != nullptr);
    if (c.pipeline) {
        EXPECT_EQ(c.pipeline->threads, threads);
    }
    const size_t steps[] = {4096, 1, 3000, 777, 65536, 2048};
    Conditioned r;
    std::vector<unsigned char> buf(65536);
    for (size_t k = 0;; ++k) {
        const size_t want = steps[k % (sizeof steps / sizeof steps[0])];
        const size_t got = conditioned_read(c, backend, buf.data(), want, nullptr, true);
        r.samples.append(reinterpret_cast<const char*>(buf.data()), got);
        if (got < want) break;
    }
    r.failed = conditioned_failed(c, backend);
    conditioned_close(c, backend);
    r.doubts = conditioner_doubts(c.cond);
    r.levels = conditioner_levels(c.cond);
    return r;
}

}  // namespace

TEST(ConditionerPipeline, EveryThreadModeGivesTheSameResults) {
    const std::vector<uint8_t> program = zxsig::program_bytes(300, 1982);
    struct Row {
        const char* name;
        std::vector<float> x;
        int rate;
        size_t fail_at;
    };
    const zxsig::Degradation gone{"dropouts", zxsig::dropouts, 0.015, 2};
    const zxsig::Degradation hiss6{"noise", zxsig::noise, 6.0, 0};
    const zxsig::Degradation hiss12{"noise", zxsig::noise, 12.0, 0};
    const std::vector<float> lost = zxsig::make_recording(zxsig::exact_150us, 22050, gone, "TEST", program).x;
    std::vector<Row> rows = {
        {"lost signal", lost, 22050, 0},
        {"heavy noise", zxsig::make_recording(zxsig::square_unipolar, 22050, hiss6, "TEST", program).x, 22050, 0},
        // where a pulse spans under 3 samples the tone envelope fills the search's input
        {"8,000 samples/s", zxsig::make_recording(zxsig::exact_150us, 8000, hiss12, "TEST", program).x, 8000, 0},
        {"shorter than the first levels' stretch", std::vector<float>(lost.begin(), lost.begin() + 600), 22050, 0},
        {"whole slots", std::vector<float>(lost.begin(), lost.begin() + 40 * 2048), 22050, 0},
        {"read error", lost, 22050, 150001},
    };
    for (const Row& row : rows) {
        const Conditioned one = condition(row.x, row.rate, row.fail_at, 1);
        if (row.fail_at == 0) {
            EXPECT_EQ(one.samples.size(), row.x.size()) << row.name;
        }
        EXPECT_EQ(one.failed, row.fail_at > 0) << row.name;
        for (int threads : {2, 3}) {
            const Conditioned more = condition(row.x, row.rate, row.fail_at, threads);
            const std::string where = std::string(row.name) + ", threads " + std::to_string(threads);
            EXPECT_TRUE(more.samples == one.samples) << where;
            EXPECT_EQ(more.failed, one.failed) << where;
            ASSERT_EQ(more.doubts.size(), one.doubts.size()) << where;
            for (size_t i = 0; i < one.doubts.size(); ++i) {
                EXPECT_EQ(more.doubts[i].start, one.doubts[i].start) << where;
                EXPECT_EQ(more.doubts[i].end, one.doubts[i].end) << where;
                EXPECT_EQ(more.doubts[i].confidence, one.doubts[i].confidence) << where;
                EXPECT_EQ(more.doubts[i].kind, one.doubts[i].kind) << where;
            }
            EXPECT_EQ(more.levels.silence, one.levels.silence) << where;
            EXPECT_EQ(more.levels.signal, one.levels.signal) << where;
            EXPECT_EQ(more.levels.noise, one.levels.noise) << where;
        }
    }
}
