#include "tapewriter/sample_sink.h"

#include <sys/stat.h>

#include "common/file_check.h"

bool sample_sink_open(SampleSink& sink, const std::string& path) {
    sink.path = path;
    // Text mode as the tape format has always been written; no sample value is a line feed.
    sink.file = fopen(path.c_str(), "wt");
    if (!sink.file) return false;
    struct stat st;
    sink.regular = fstat(fileno(sink.file), &st) == 0 && S_ISREG(st.st_mode);
    sink.device = static_cast<uint64_t>(st.st_dev);
    sink.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

void sample_sink_write(SampleSink& sink, const unsigned char* samples, size_t n) {
    fwrite(samples, 1, n, sink.file);
}

void sample_sink_put(SampleSink& sink, unsigned char sample) { putc(sample, sink.file); }

bool sample_sink_close(SampleSink& sink) {
    bool ok = close_output(sink.file);
    sink.file = nullptr;
    return ok;
}

void sample_sink_discard(SampleSink& sink) {
    if (sink.file) {
        fclose(sink.file);
        sink.file = nullptr;
    }
    struct stat st;
    if (!sink.regular || lstat(sink.path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == sink.device &&
        static_cast<uint64_t>(st.st_ino) == sink.inode) {
        remove(sink.path.c_str());
    }
}
