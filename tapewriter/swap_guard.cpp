#include "tapewriter/swap_guard.h"

#include <cstdio>

#include <sys/stat.h>

#include "common/audio_signature.h"
#include "common/file_check.h"

namespace tapewriter {

namespace {

// returns the audio container the regular file at path begins with, not_audio
// when it begins with none or cannot be read (a pipe is not read ahead of the writer).
common::AudioContainer container_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return common::not_audio;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return common::not_audio;
    unsigned char head[common::signature_bytes];
    const size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    return common::sniff_container(head, n);
}

}  // namespace

bool swap_guard_is_p_name(const std::string& path) {
    const size_t n = path.size();
    return n >= 2 && path[n - 2] == '.' && (path[n - 1] == 'p' || path[n - 1] == 'P');
}

bool swap_guard_allows(const std::string& p_path, const std::string& out_path) {
    const common::AudioContainer c = container_of(p_path);
    if (c != common::not_audio) {
        fprintf(stderr,
                " *** error ***   %s is a %s recording, not a P file (are the two names swapped?) \n",
                p_path.c_str(), common::container_name(c));
        return false;
    }
    // the output that is the P file itself has its own message, from the tape writer
    if (swap_guard_is_p_name(out_path) && common::path_exists(out_path) && !common::same_file(p_path, out_path)) {
        fprintf(stderr,
                " *** error ***   Output file %s is an existing P file (are the two names swapped?) \n",
                out_path.c_str());
        return false;
    }
    return true;
}

}  // namespace tapewriter
