#include "tapereader/sample_source.h"

#include <sys/types.h>

#include "common/checked_file.h"
#include "tapereader/channels.h"
#include "tapereader/report_collect.h"

namespace tapereader {

namespace {

// sets src up to read through backend.
void use_backend(SampleSource& src, std::unique_ptr<SampleBackend> backend) {
    src.backend = std::move(backend);
    src.format = src.backend->format();
}

// opens the audio file whose container signature was found; returns false
// after writing the reason to standard error.
bool open_audio(SampleSource& src, common::AudioContainer container, const DecoderOptions& opt) {
    AudioOpening opening = open_audio_backend(src.file, src.path, container, opt, src.quiet);
    if (!opening.backend) {
        fprintf(stderr, common::msg_cant_decode_audio, src.path.c_str(), opening.reason.c_str());
        return false;
    }
    use_backend(src, std::move(opening.backend));
    return true;
}

// offers a file with an audio extension but no container signature to the
// audio backend; what it refuses is read as raw samples, from its first byte,
// after one line saying so. Returns false after its message when the file
// cannot be read from its start again.
bool open_by_extension(SampleSource& src, const unsigned char* head, size_t head_len,
                       const DecoderOptions& opt) {
    AudioOpening opening = open_audio_backend(src.file, src.path, common::not_audio, opt, src.quiet);
    if (opening.backend) {
        use_backend(src, std::move(opening.backend));
        return true;
    }
    if (opening.read_failed || fseeko(src.file, static_cast<off_t>(head_len), SEEK_SET) != 0) {
        common::report_file(common::msg_cant_read, src.path);
        return false;
    }
    if (!src.quiet)
        printf("*** warning *** %s is not an audio file (%s): read as raw samples\n", src.path.c_str(),
               opening.refusal.c_str());
    use_backend(src, open_raw_backend(src.file, src.path, head, head_len, false));
    return true;
}

}  // namespace

bool sample_source_open(SampleSource& src, const std::string& path, const DecoderOptions& opt) {
    src.path = path;
    src.read_failed = false;
    src.file = common::open_input(path);
    if (!src.file) return false;
    unsigned char head[common::signature_bytes];
    size_t head_len = 0;
    while (head_len < common::signature_bytes) {
        size_t r = fread(head + head_len, 1, common::signature_bytes - head_len, src.file);
        if (r == 0) break;
        head_len += r;
    }
    if (ferror(src.file)) {
        // reported by the first read, as for any read error of a raw file
        use_backend(src, open_raw_backend(src.file, path, head, head_len, true));
        src.read_failed = true;
        return true;
    }
    const common::AudioContainer container =
        audio_files_supported() ? common::sniff_container(head, head_len) : common::not_audio;
    bool opened = true;
    if (container != common::not_audio)
        opened = open_audio(src, container, opt);
    else if (audio_files_supported() && common::has_audio_extension(path))
        opened = open_by_extension(src, head, head_len, opt);
    else
        use_backend(src, open_raw_backend(src.file, path, head, head_len, false));
    if (!opened) {
        sample_source_close(src);
        return false;
    }
    return true;
}

void sample_source_condition(SampleSource& src, const DecoderOptions& opt) {
    const bool audio = src.format.container != common::not_audio;
    if (opt.channel != channel_auto && (!audio || src.format.channels == 1))
        fprintf(stderr, "--channel=%s is ignored: %s has one channel\n",
                channel_choice_name(static_cast<ChannelChoice>(opt.channel)), src.path.c_str());
    if (!opt.condition && !audio) return;
    src.conditioning = true;
    conditioned_start(src.conditioned, *src.backend, opt, src.quiet);
    src.format = src.backend->format();  // what starting told of it (a raw file's measured rate)
}

int sample_source_conditioned_rate(const SampleSource& src) {
    return src.conditioning ? src.conditioned.cond.rate : 0;
}

size_t sample_source_read(SampleSource& src, unsigned char* buf, size_t n) {
    size_t got;
    if (src.conditioning) {
        got = conditioned_read(src.conditioned, *src.backend, buf, n, src.tap, src.quiet);
    } else {
        got = src.backend->read_bytes(buf, n);
        if (src.tap) collector_add_samples(*src.tap, buf, got);
    }
    src.read_failed = src.conditioning ? conditioned_failed(src.conditioned, *src.backend) : src.backend->failed();
    return got;
}

void sample_source_close(SampleSource& src) {
    if (src.backend && src.conditioning) conditioned_close(src.conditioned, *src.backend);
    src.backend.reset();  // an audio file's decoder lets go of the file first
    if (src.file) fclose(src.file);
    src.file = nullptr;
}

}  // namespace tapereader
