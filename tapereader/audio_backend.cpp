#include "tapereader/audio_backend.h"

#if ZX_HAVE_SNDFILE

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/checked_file.h"
#include "common/sndfile_io.h"
#include "common/stderr_mute.h"
#include "common/text.h"
#include "tapereader/audio_frames.h"
#include "tapereader/audio_length.h"
#include "tapereader/channels.h"
#include "tapereader/spill_buffer.h"

namespace tapereader {

bool audio_files_supported() { return true; }

AudioSampleKind sample_kind_of(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_DWVW_N:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
        return kind_int;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return kind_float;
    default:
        return kind_short;
    }
}

int sample_bits_of(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
        return 24;
    default:
        return 16;
    }
}

const char* sample_format_name(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_S8: return "8-bit signed PCM";
    case SF_FORMAT_PCM_U8: return "8-bit unsigned PCM";
    case SF_FORMAT_PCM_16: return "16-bit PCM";
    case SF_FORMAT_PCM_24: return "24-bit PCM";
    case SF_FORMAT_PCM_32: return "32-bit PCM";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_ULAW: return "u-law";
    case SF_FORMAT_ALAW: return "A-law";
    case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM: return "MS ADPCM";
    case SF_FORMAT_GSM610: return "GSM 6.10";
    case SF_FORMAT_VORBIS: return "Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_I: return "MPEG layer I";
    case SF_FORMAT_MPEG_LAYER_II: return "MPEG layer II";
    case SF_FORMAT_MPEG_LAYER_III: return "MPEG layer III";
    case SF_FORMAT_ALAC_16: return "16-bit ALAC";
    case SF_FORMAT_ALAC_20: return "20-bit ALAC";
    case SF_FORMAT_ALAC_24: return "24-bit ALAC";
    case SF_FORMAT_ALAC_32: return "32-bit ALAC";
    default: return "compressed";
    }
}

common::AudioContainer container_of_major(int major) {
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return common::container_wav;
    case SF_FORMAT_RF64: return common::container_rf64;
    case SF_FORMAT_AIFF: return common::container_aiff;
    case SF_FORMAT_FLAC: return common::container_flac;
    case SF_FORMAT_OGG: return common::container_ogg;
    case SF_FORMAT_MPEG: return common::container_mp3;
    case SF_FORMAT_AU: return common::container_au;
    case SF_FORMAT_CAF: return common::container_caf;
    case SF_FORMAT_W64: return common::container_w64;
    case SF_FORMAT_VOC: return common::container_voc;
    default: return common::container_other;
    }
}

bool is_lossy_format(int format) {
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return true;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

namespace {

// Values fetched per libsndfile read (all channels), bounding the block buffer.
constexpr size_t audio_block_values = 1 << 16;

// Seconds of the start of an audio file looked at to choose its channels.
constexpr double channel_look_ahead_s = 6.0;

// Bytes of those frames held in memory; the rest wait in a temporary file.
constexpr size_t look_ahead_memory_bytes = 256 * 1024;

// returns what the raw-file line says of a file libsndfile refused with reason:
// its reason without the closing full stop, or "format not recognised" where
// libsndfile found no format (it then sometimes names a missing file instead).
std::string refusal_reason(const std::string& reason) {
    if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT || reason.find("does not exist") != std::string::npos)
        return "format not recognised";
    std::string text = reason;
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

class AudioBackend : public SampleBackend {
public:
    AudioBackend(FILE* file, const std::string& path) : path_(path) { stream_.file = file; }

    ~AudioBackend() override {
        if (!sndfile_) return;
        common::StderrMute mute(true);
        sf_close(sndfile_);
    }

    // opens the file through libsndfile from its first byte, with its own
    // format detection; fills opening's reasons when it cannot read it.
    bool open(AudioOpening& opening) {
        if (fseeko(stream_.file, 0, SEEK_SET) != 0) {
            opening.reason = strerror(errno);
            opening.refusal = refusal_reason(opening.reason);
            return false;
        }
        memset(&info_, 0, sizeof info_);
        {
            common::StderrMute mute(true);  // the decoders' own complaints (mpg123's) stay off the terminal
            sndfile_ = sf_open_virtual(common::sndfile_stream_io(), SFM_READ, &info_, &stream_);
        }
        if (!sndfile_) {
            opening.reason = stream_.read_failed ? strerror(EIO) : sf_strerror(nullptr);
            opening.refusal = refusal_reason(opening.reason);
            opening.read_failed = stream_.read_failed;
            return false;
        }
        return true;
    }

    // sets the backend up for the opened file: rate, channels, the block
    // buffer; describes it with -m and warns once of lossy coding.
    void start(common::AudioContainer container, const DecoderOptions& opt, bool quiet) {
        const int subformat = info_.format & SF_FORMAT_SUBMASK;
        format_.container = container != common::not_audio
                                ? container : container_of_major(info_.format & SF_FORMAT_TYPEMASK);
        format_.lossy = is_lossy_format(info_.format);
        format_.coding = sample_format_name(subformat);
        format_.rate = info_.samplerate;
        format_.channels = info_.channels;
        format_.factor = reduction_factor(info_.samplerate);
        kind_ = sample_kind_of(subformat);
        // lossy coding smears its noise ahead of every onset: it keeps no quiet detail below 8 bits
        format_.sample_bits = format_.lossy ? 8 : sample_bits_of(subformat);
        // whole groups of factor frames per read, at least one group
        size_t per_channel = audio_block_values / (size_t)format_.channels;
        size_t groups = per_channel / (size_t)format_.factor;
        block_frames_ = (groups ? groups : 1) * (size_t)format_.factor;
        size_t values = block_frames_ * (size_t)format_.channels;
        if (kind_ == kind_short) shorts_.resize(values);
        if (kind_ == kind_int) ints_.resize(values);
        if (kind_ == kind_float) floats_.resize(values);
        if (opt.more_info) {
            std::string line = describe_audio(format_.container, format_.rate, format_.channels,
                                              sample_format_name(subformat), format_.factor);
            fputs(line.c_str(), stdout);
        }
        if (quiet) return;  // read a second time: its warnings were given the first time
        if (format_.lossy)
            printf("*** warning *** %s is lossy coding (%s), which damages tape signals: "
                   "record lossless (WAV or FLAC)\n",
                   path_.c_str(), sample_format_name(subformat));
        warn_if_cut_short();
    }

    size_t read_bytes(unsigned char* buf, size_t n) override {
        size_t got = 0;
        while (got < n && !at_end_) {
            size_t want = (n - got) * (size_t)format_.factor;
            if (want > block_frames_) want = block_frames_;
            sf_count_t frames;
            {
                common::StderrMute mute(true);  // a damaged stream draws mpg123's own complaints
                frames = fetch(want);
            }
            if (frames < 0) frames = 0;
            size_t f = (size_t)frames;
            const int ch = format_.channels, factor = format_.factor;
            if (kind_ == kind_short) got += mix_short(shorts_.data(), f, ch, factor, buf + got);
            if (kind_ == kind_int) got += mix_int(ints_.data(), f, ch, factor, buf + got);
            if (kind_ == kind_float) got += mix_float(floats_.data(), f, ch, factor, buf + got);
            if (f < want) end_of_frames();
        }
        return got;
    }

    int start_full_precision(const DecoderOptions& opt, bool) override {
        const int rate = format_.rate / format_.factor;
        const int channels = format_.channels;
        full_ = true;
        frames_.assign(block_frames_ * (size_t)channels, 0.0f);
        const ChannelChoice choice = static_cast<ChannelChoice>(opt.channel);
        if (channels == 1 || choice != channel_auto) {
            mix_ = channel_mix_by_hand(channels == 1 ? channel_auto : choice, channels);
            return rate;
        }
        // the channels are chosen from the first seconds, held back for it
        // (beyond a bound in a temporary file, so that memory stays flat)
        const size_t ch = (size_t)channels;
        const size_t limit = (size_t)(channel_look_ahead_s * rate) * ch;
        spill_queue_init(look_ahead_, look_ahead_memory_bytes);
        ChannelChooser chooser;
        channel_chooser_start(chooser, channels, rate);
        size_t held = 0;
        while (held < limit && !at_end_ && !stream_.read_failed) {
            size_t got = read_float_frames();
            channel_chooser_add(chooser, frames_.data(), got);
            spill_queue_append(look_ahead_, reinterpret_cast<const char*>(frames_.data()),
                               got * ch * sizeof(float));
            held += got * ch;
        }
        mix_ = channel_chooser_finish(chooser);
        return rate;
    }

    size_t read_full(float* out, size_t n) override {
        size_t got = 0;
        while (got < n && !stream_.read_failed) {
            size_t k = read_combined(out + got, n - got);
            if (k == 0) break;
            got += k;
        }
        return got;
    }

    int full_precision_bits() const override { return format_.sample_bits; }

    std::string channel_note() const override {
        return full_ && format_.channels > 1 ? describe_channel_mix(mix_) : std::string();
    }

    bool failed() const override { return stream_.read_failed; }

    bool keep_messages() override {
        // a lossy decoder may print complaints of its own while it reads
        keep_ = !format_.lossy;
        return keep_;
    }

    bool kept_message(std::string& text, uint64_t& after) const override {
        if (!message_kept_) return false;
        text = message_;
        after = message_after_;
        return true;
    }
    const RecordingFormat& format() const override { return format_; }

private:
    // returns the number of frames read into the block buffer, up to want.
    sf_count_t fetch(size_t want) {
        if (kind_ == kind_short) return sf_readf_short(sndfile_, shorts_.data(), (sf_count_t)want);
        if (kind_ == kind_int) return sf_readf_int(sndfile_, ints_.data(), (sf_count_t)want);
        return sf_readf_float(sndfile_, floats_.data(), (sf_count_t)want);
    }

    // marks the end of the frames; a stream error of its own (a damaged or
    // cut compressed stream) is told with libsndfile's reason, and the failed
    // read is then reported like any other.
    void end_of_frames() {
        at_end_ = true;
        if (!stream_.read_failed && sf_error(sndfile_) != SF_ERR_NO_ERROR) {
            if (keep_) {
                message_.clear();
                common::appendf(message_, common::msg_cant_decode_audio, path_.c_str(), sf_strerror(sndfile_));
                message_after_ = produced_;
                message_kept_ = true;
            } else {
                fprintf(stderr, common::msg_cant_decode_audio, path_.c_str(), sf_strerror(sndfile_));
            }
        }
        if (sf_error(sndfile_) != SF_ERR_NO_ERROR) stream_.read_failed = true;
    }

    // returns the next frames, reduced, as floats in frames_; returns how many.
    size_t read_float_frames() {
        if (at_end_) return 0;
        const size_t want = block_frames_;
        sf_count_t frames = fetch(want);
        if (frames < 0) frames = 0;
        const size_t f = (size_t)frames;
        size_t got = 0;
        float* out = frames_.data();
        const int ch = format_.channels, factor = format_.factor;
        if (kind_ == kind_short) got = frames_short(shorts_.data(), f, ch, factor, out);
        if (kind_ == kind_int) got = frames_int(ints_.data(), f, ch, factor, out);
        if (kind_ == kind_float) got = frames_float(floats_.data(), f, ch, factor, out);
        if (f < want) end_of_frames();
        produced_ += got;
        return got;
    }

    // returns the combined samples of the frames that follow, up to n, into out.
    size_t read_combined(float* out, size_t n) {
        const size_t ch = (size_t)format_.channels;
        const uint64_t looked_ahead = spill_queue_left(look_ahead_) / (ch * sizeof(float));
        if (looked_ahead > 0) {
            // the frames held to choose the channels, a block at a time
            const size_t take = (size_t)std::min<uint64_t>(std::min(n, block_frames_), looked_ahead);
            const size_t bytes = take * ch * sizeof(float);
            const bool whole = spill_queue_read(look_ahead_, reinterpret_cast<char*>(frames_.data()), bytes) == bytes;
            if (!whole || spill_queue_left(look_ahead_) == 0) spill_queue_release(look_ahead_);
            if (!whole) {
                stream_.read_failed = true;  // the temporary file could not be read back
                return 0;
            }
            channel_mix_apply(mix_, frames_.data(), take, out);
            return take;
        }
        const size_t held = ahead_.size() / ch;
        if (ahead_pos_ < held) {
            const size_t take = std::min(n, held - ahead_pos_);
            channel_mix_apply(mix_, ahead_.data() + ahead_pos_ * ch, take, out);
            ahead_pos_ += take;
            if (ahead_pos_ == held) {
                std::vector<float>().swap(ahead_);
                ahead_pos_ = 0;
            }
            return take;
        }
        // whole blocks are read; what does not fit in out waits in ahead_
        size_t got = read_float_frames();
        const size_t take = std::min(n, got);
        channel_mix_apply(mix_, frames_.data(), take, out);
        if (take < got) {
            ahead_.assign(frames_.begin() + (long)(take * ch), frames_.begin() + (long)(got * ch));
            ahead_pos_ = 0;
        }
        return take;
    }

    // prints a warning when the header promises more frames than the file
    // holds; a stream, whose length is not known, is not looked at.
    void warn_if_cut_short() const {
        struct stat st;
        const int fd = fileno(stream_.file);
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
        std::vector<unsigned char> head(audio_head_bytes);
        const ssize_t got = pread(fd, head.data(), head.size(), 0);
        if (got <= 0) return;
        const AudioLength length = audio_length_of(head.data(), static_cast<size_t>(got), st.st_size);
        if (length.missing > 0) fputs(audio_length_warning(path_, length, format_.rate).c_str(), stdout);
    }

    common::SndfileStream stream_;
    std::string path_;
    SNDFILE* sndfile_ = nullptr;
    SF_INFO info_;
    RecordingFormat format_;
    AudioSampleKind kind_ = kind_short;
    size_t block_frames_ = 0;     // frames fetched per libsndfile read
    std::vector<short> shorts_;   // one block of interleaved frames, by kind
    std::vector<int> ints_;
    std::vector<float> floats_;
    bool at_end_ = false;         // the file has delivered its last frame
    bool full_ = false;           // read at full precision, its channels combined by mix_
    ChannelMix mix_;
    std::vector<float> frames_;   // one block of frames (all channels), reduced, as floats
    SpillQueue look_ahead_;       // the frames (as floats) read to choose the channels
    std::vector<float> ahead_;    // the frames of a block left over
    size_t ahead_pos_ = 0;        // the next of them (in frames) to deliver
    uint64_t produced_ = 0;       // samples read at full precision so far (delivered or ahead)
    bool keep_ = false;           // a read's line is kept in message_, not printed
    bool message_kept_ = false;
    std::string message_;
    uint64_t message_after_ = 0;  // the samples read before the read that met it
};

}  // namespace

AudioOpening open_audio_backend(FILE* file, const std::string& path, common::AudioContainer container,
                                const DecoderOptions& opt, bool quiet) {
    AudioOpening opening;
    auto backend = std::make_unique<AudioBackend>(file, path);
    if (!backend->open(opening)) return opening;
    backend->start(container, opt, quiet);
    opening.backend = std::move(backend);
    return opening;
}

}  // namespace tapereader

#else  // a build without libsndfile reads every recording as raw samples

namespace tapereader {

bool audio_files_supported() { return false; }

AudioOpening open_audio_backend(FILE*, const std::string&, common::AudioContainer, const DecoderOptions&,
                                bool) {
    AudioOpening opening;
    opening.reason = opening.refusal = "audio files are not supported by this build";
    return opening;
}

}  // namespace tapereader

#endif
