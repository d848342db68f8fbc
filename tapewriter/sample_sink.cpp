#include "tapewriter/sample_sink.h"

#include "common/file_check.h"

bool sample_sink_open(SampleSink& sink, const std::string& path) {
    sink.path = path;
    // Text mode as the tape format has always been written; no sample value is a line feed.
    sink.file = fopen(path.c_str(), "wt");
    return sink.file != nullptr;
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
