#include "tapereader/run_window.h"

#include <algorithm>

namespace tapereader {

namespace {

// returns the index from which the runs of w hold exactly the newest age
// decisions (age at most w.total), splitting a run if need be.
size_t window_split(RunWindow& w, uint64_t age) {
    size_t i = w.runs.size();
    uint64_t acc = 0;
    while (acc < age) acc += w.runs[--i].length;
    if (acc == age) return i;
    const uint64_t older = acc - age;  // of run i, the part not among the newest age
    Run part = w.runs[i];
    part.length -= older;
    w.runs[i].length = older;
    w.runs.insert(w.runs.begin() + static_cast<long>(i) + 1, part);
    return i + 1;
}

}  // namespace

void window_init(RunWindow& w, uint64_t size) {
    w.runs.clear();
    w.runs.reserve(64);
    w.runs.push_back(Run{size, 0});
    w.first = 0;
    w.total = size;
    w.size = size;
}

void window_set(RunWindow& w, uint64_t age, uint64_t count, Decision v) {
    if (count == 0) return;
    const size_t lo = window_split(w, age + count);
    const size_t hi = window_split(w, age);
    for (size_t k = lo; k < hi; ++k) w.runs[k].value = v;
    // join equal neighbours around the changed runs
    const size_t from = lo > w.first ? lo - 1 : w.first;
    const size_t to = std::min(w.runs.size(), hi + 1);
    size_t keep = from;
    for (size_t k = from + 1; k < to; ++k) {
        if (w.runs[k].value == w.runs[keep].value) {
            w.runs[keep].length += w.runs[k].length;
        } else {
            w.runs[++keep] = w.runs[k];
        }
    }
    w.runs.erase(w.runs.begin() + static_cast<long>(keep) + 1, w.runs.begin() + static_cast<long>(to));
}

void window_emit(RunWindow& w, Runs& out) {
    while (w.total > w.size) {
        Run& r = w.runs[w.first];
        const uint64_t take = std::min(r.length, w.total - w.size);
        runs_append(out, 0, r.value, take);
        r.length -= take;
        w.total -= take;
        if (r.length == 0) ++w.first;
    }
    if (w.first >= 32 && 2 * w.first >= w.runs.size()) {
        w.runs.erase(w.runs.begin(), w.runs.begin() + static_cast<long>(w.first));
        w.first = 0;
    }
}

}  // namespace tapereader
