// The benches' one way of handing on their results: to standard output, or into a document between two markers.
#pragma once

#include <cstdio>
#include <string>

#include "support/run.h"

namespace zxbench {

// returns the first argument that is no option, or null.
inline const char* document_of(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') return argv[i];
    return nullptr;
}

// prints md, or puts it between begin and end in the document named by the arguments; returns status, or 1
// when the document lacks the markers.
inline int publish_results(const std::string& md, int argc, char** argv, const char* begin, const char* end,
                           int status) {
    const char* doc_path = document_of(argc, argv);
    if (!doc_path) {
        fputs(md.c_str(), stdout);
        return status;
    }
    std::string doc = zxtest::read_file(doc_path);
    size_t b = doc.find(begin), e = doc.find(end);
    if (b == std::string::npos || e == std::string::npos || e < b) {
        fprintf(stderr, "no results markers in %s\n", doc_path);
        return 1;
    }
    b += std::string(begin).size();
    doc = doc.substr(0, b) + "\n" + md + doc.substr(e);
    zxtest::write_file(doc_path, doc);
    return status;
}

}  // namespace zxbench
