// Burst decisions as runs, and the run window: the fixed look-ahead delay
// through which each clean-up pass sees its decisions before passing them on.
//
// Every clean-up pass has the same shape: pass(in, out) takes the runs in,
// pushes them into its window, changes what it must among the newest
// decisions still held, and appends what leaves the window to out. Each
// decision leaves a pass exactly its window's size later than it came in.
#ifndef ZX81_TAPEREADER_RUN_WINDOW_H
#define ZX81_TAPEREADER_RUN_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tapereader {

// A burst decision, 0 or 1.
using Decision = uint16_t;

// A run of equal decisions.
struct Run {
    uint64_t length = 0;
    Decision value = 0;
};

// A stretch of decisions, oldest first.
using Runs = std::vector<Run>;

// returns a + b, held at the largest uint32_t.
inline uint32_t add_held(uint32_t a, uint64_t b) {
    return b >= UINT32_MAX - a ? UINT32_MAX : static_cast<uint32_t>(a + b);
}

// appends n decisions v to runs, joining the last run when it has the same
// value (runs before index first are not looked at).
inline void runs_append(Runs& runs, size_t first, Decision v, uint64_t n) {
    if (n == 0) return;
    if (runs.size() > first && runs.back().value == v) {
        runs.back().length += n;
    } else {
        runs.push_back(Run{n, v});
    }
}

// A fixed delay of decisions, held as runs, whose newest values can still be
// changed: it always holds the last size decisions pushed (zeros at first).
struct RunWindow {
    Runs runs;  // oldest first, from index first on
    size_t first = 0;
    uint64_t total = 0;  // decisions held
    uint64_t size = 0;   // the delay
};

// sets w to a delay of size decisions, all 0.
void window_init(RunWindow& w, uint64_t size);

// pushes n decisions v into w.
inline void window_push(RunWindow& w, Decision v, uint64_t n) {
    runs_append(w.runs, w.first, v, n);
    w.total += n;
}

// sets the decisions of w aged age to age + count - 1 (0 is the newest) to v;
// age + count is at most w.total.
void window_set(RunWindow& w, uint64_t age, uint64_t count, Decision v);

// moves the decisions of w older than its delay to out.
void window_emit(RunWindow& w, Runs& out);

}  // namespace tapereader

#endif
