#include "tapereader/sample_source.h"

#include <cstdio>

bool sample_source_open(SampleSource& src, const std::string& path, const DecoderOptions&) {
    src.path = path;
    src.read_failed = false;
    src.file = fopen(path.c_str(), "rb");
    if (!src.file) {
        fprintf(stderr, " *** error ***   Can't read file %s \n", path.c_str());
        return false;
    }
    return true;
}

size_t sample_source_read(SampleSource& src, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        size_t r = fread(buf + got, 1, n - got, src.file);
        if (r == 0) {
            if (ferror(src.file)) src.read_failed = true;
            break;
        }
        got += r;
    }
    return got;
}

void sample_source_close(SampleSource& src) {
    if (src.file) fclose(src.file);
    src.file = nullptr;
}
