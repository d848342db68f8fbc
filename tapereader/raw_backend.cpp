#include "tapereader/raw_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/audio_signature.h"
#include "tapereader/conditioner.h"
#include "tapereader/raw_rate.h"

namespace tapereader {

// Samples a layout guess needs at the least, and how far apart the two byte
// phases' value histograms must lie (total variation distance) to tell
// interleaved channels, and 16-bit values (the two phases of mono 8-bit
// samples lie within a few hundredths, but an oversampled one up to 0.29).
constexpr size_t layout_min_samples = 4096;
constexpr double stereo_phase_distance = 0.15;
constexpr double wide_phase_distance = 0.3;
// A phase whose middle byte lies this far from 128 holds the high bytes of 16-bit values.
constexpr int high_byte_distance = 96;

RawLayout guess_raw_layout(const unsigned char* s, size_t n) {
    if (n < layout_min_samples) return raw_8bit_mono;
    std::vector<size_t> hist(512, 0);
    int64_t lag1 = 0, lag2 = 0;
    for (size_t i = 0; i < n; ++i) {
        hist[(i & 1) * 256 + s[i]] += 1;
        if (i + 1 < n) lag1 += std::abs(int{s[i]} - int{s[i + 1]});
        if (i + 2 < n) lag2 += std::abs(int{s[i]} - int{s[i + 2]});
    }
    const double even = static_cast<double>((n + 1) / 2), odd = static_cast<double>(n / 2);
    double distance = 0;
    for (int v = 0; v < 256; ++v) distance += std::fabs(hist[v] / even - hist[256 + v] / odd);
    distance /= 2;
    if (distance < stereo_phase_distance) return raw_8bit_mono;
    // the middle distance from 128 of each phase: high bytes of quiet 16-bit values lie near 0 or 255
    for (int phase = 0; phase < 2; ++phase) {
        std::vector<size_t> by_distance(129, 0);
        size_t count = 0;
        for (int v = 0; v < 256; ++v) {
            by_distance[static_cast<size_t>(std::abs(v - 128))] += hist[static_cast<size_t>(phase * 256 + v)];
            count += hist[static_cast<size_t>(phase * 256 + v)];
        }
        size_t seen = 0;
        int middle = 0;
        while (middle < 128 && (seen += by_distance[static_cast<size_t>(middle)]) <= count / 2) ++middle;
        if (middle >= high_byte_distance && distance >= wide_phase_distance) return raw_16bit;
    }
    // interleaved channels: each sample is nearer its own channel's next than its neighbour
    return lag2 < lag1 ? raw_stereo : raw_8bit_mono;
}

std::string raw_layout_hint(const std::string& path, RawLayout layout) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? path.substr(0, dot) : path;
    if (layout == raw_16bit)
        return "*** warning *** " + path + " looks like 16-bit samples, not 8-bit: convert it first, e.g. "
               "sox -t raw -r 44100 -e signed -b 16 -c 1 " + path + " -t raw -e unsigned -b 8 " + base +
               "-8bit.raw (with its real rate and channels)\n";
    if (layout == raw_stereo)
        return "*** warning *** " + path + " looks like interleaved stereo samples: mix it to mono first, e.g. "
               "sox -t raw -r 22050 -e unsigned -b 8 -c 2 " + path + " -c 1 " + base +
               "-mono.raw (with its real rate)\n";
    return std::string();
}

namespace {

// Samples read per step when they are widened for the conditioning.
constexpr size_t widen_block = 4096;

class RawBackend : public SampleBackend {
public:
    RawBackend(FILE* file, const std::string& path, const unsigned char* head, size_t head_len,
               bool read_failed)
        : file_(file), path_(path), head_(head, head + head_len), read_failed_(read_failed) {}

    size_t read_bytes(unsigned char* buf, size_t n) override {
        size_t got = 0;
        while (got < n && head_pos_ < head_.size()) buf[got++] = head_[head_pos_++];
        if (held_pos_ < held_.size()) {
            const size_t take = std::min(n - got, held_.size() - held_pos_);
            memcpy(buf + got, held_.data() + held_pos_, take);
            held_pos_ += take;
            got += take;
            if (held_pos_ == held_.size()) {
                // all served: let go of them, so that they hold no memory for the rest of the run
                std::vector<unsigned char>().swap(held_);
                held_pos_ = 0;
            }
        }
        while (got < n && !read_failed_) {
            size_t r = fread(buf + got, 1, n - got, file_);
            if (r == 0) {
                if (ferror(file_)) read_failed_ = true;
                break;
            }
            got += r;
        }
        return got;
    }

    int start_full_precision(const DecoderOptions&, bool quiet) override {
        // a raw file states no rate: it is measured from the first samples, held back for it
        std::vector<unsigned char> first(rate_look_ahead);
        first.resize(read_bytes(first.data(), first.size()));
        held_.swap(first);
        held_pos_ = 0;
        const int measured = estimate_raw_rate(held_.data(), held_.size());
        format_.rate_measured = measured > 0;
        const RawLayout layout = guess_raw_layout(held_.data(), held_.size());
        if (layout != raw_8bit_mono && !quiet) fputs(raw_layout_hint(path_, layout).c_str(), stdout);
        widened_.assign(widen_block, 0);
        return measured > 0 ? measured : raw_assumed_rate;
    }

    size_t read_full(float* out, size_t n) override {
        size_t got = 0;
        while (got < n) {
            const size_t want = std::min(n - got, widened_.size());
            const size_t r = read_bytes(widened_.data(), want);
            for (size_t i = 0; i < r; ++i) out[got + i] = raw_sample_value(widened_[i]);
            got += r;
            if (r < want) break;
        }
        return got;
    }

    int full_precision_bits() const override { return 0; }
    std::string channel_note() const override { return std::string(); }
    bool failed() const override { return read_failed_; }
    const RecordingFormat& format() const override { return format_; }

private:
    FILE* file_;
    std::string path_;
    std::vector<unsigned char> head_;  // the bytes read to recognise a container, served first
    size_t head_pos_ = 0;
    std::vector<unsigned char> held_;  // the first samples, read to measure the rate
    size_t held_pos_ = 0;
    std::vector<unsigned char> widened_;  // one block on its way to full precision
    bool read_failed_;
    RecordingFormat format_;
};

}  // namespace

std::unique_ptr<SampleBackend> open_raw_backend(FILE* file, const std::string& path,
                                                const unsigned char* head, size_t head_len,
                                                bool read_failed) {
    return std::make_unique<RawBackend>(file, path, head, head_len, read_failed);
}

}  // namespace tapereader
