#include "tapereader/conditioner_pipeline.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapereader {

namespace {

// Times a waiting thread looks at the count again before it sleeps.
constexpr int spins_before_sleep = 200;

// A sleeping stage is woken once this many slots are ready for it (or its
// producer has nothing more for now): one wake for a few slots.
constexpr uint64_t wake_batch = 4;

// No stage asleep on the count.
constexpr uint64_t nobody = UINT64_MAX;

// counts one more slot through the stage of c; wakes the stage asleep on it
// once the slots it waits for are there.
void count_one(StageCount& c) {
    const uint64_t now = c.value.fetch_add(1) + 1;
    if (now >= c.wanted.load()) {
        std::lock_guard<std::mutex> hold(c.lock);
        c.wake.notify_one();
    }
}

// wakes the stage asleep on c, if any, with the slots there are: the
// stage that counts c is about to wait itself.
void hand_on(StageCount& c) {
    if (c.wanted.load() != nobody) {
        std::lock_guard<std::mutex> hold(c.lock);
        c.wake.notify_one();
    }
}

// returns true once the count of c is above k, false once the pipeline
// stops first; mine (none when null) is the count this stage keeps, whose
// slots are handed on before waiting.
bool wait_above(StageCount& c, uint64_t k, const std::atomic<bool>& stopping, StageCount* mine) {
    if (c.value.load(std::memory_order_acquire) > k) return true;
    if (mine) hand_on(*mine);
    for (int i = 0; i < spins_before_sleep; ++i) {
        if (c.value.load(std::memory_order_acquire) > k) return true;
        if (stopping.load(std::memory_order_relaxed)) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> hold(c.lock);
    c.wanted.store(k + wake_batch);
    c.wake.wait(hold, [&] { return c.value.load() > k || stopping.load(); });
    c.wanted.store(nobody);
    return c.value.load() > k;
}

// wakes whatever waits on c, to see that the pipeline stops.
void wake_all(StageCount& c) {
    std::lock_guard<std::mutex> hold(c.lock);
    c.wake.notify_all();
}

// copies n values from to into a slot, past this core's cache (another
// core reads them next).
void stream_copy(float* to, const float* from, size_t n) {
#if defined(__SSE2__)
    // streaming stores: the lines go out without being fetched first
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 15) != 0; ++i) to[i] = from[i];
    for (; i + 4 <= n; i += 4) _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
    for (; i < n; ++i) to[i] = from[i];
#else
    std::copy(from, from + n, to);
#endif
}

// makes the values streamed so far visible before the count that says so.
void stream_fence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// detects the n samples x[0, n) into the search inputs of slot s (the input
// ended before them when ends_input). With apart, the next stage runs on
// another thread: they are detected into the detector's own block, which
// stays in this core's cache, and streamed into the slot, which the other
// core last read.
void detect_slot(ConditionerPipeline& p, PipelineSlot& s, const float* x, size_t n, bool ends_input, bool apart) {
    Conditioner& k = *p.cond;
    if (ends_input) conditioner_end_input(k);
    BurstDetector& d = k.detector;
    size_t m = 0;
    for (size_t i = 0; i < n; i += conditioner_block) {
        const size_t step = std::min(conditioner_block, n - i);
        if (apart) {
            const size_t got = conditioner_detect(k, x + i, step, d.block_e.data(), d.block_threshold.data(),
                                                  d.block_floor.data());
            stream_copy(s.e.data() + m, d.block_e.data(), got);
            stream_copy(s.threshold.data() + m, d.block_threshold.data(), got);
            stream_copy(s.floor.data() + m, d.block_floor.data(), got);
            m += got;
        } else {
            m += conditioner_detect(k, x + i, step, s.e.data() + m, s.threshold.data() + m, s.floor.data() + m);
        }
    }
    s.count = m;
}

// searches the slot s of p, its decisions into the slot.
void search_slot(ConditionerPipeline& p, PipelineSlot& s) {
    s.decisions.clear();
    if (s.count > 0) conditioner_search(*p.cond, s.e.data(), s.threshold.data(), s.floor.data(), s.count, s.decisions);
}

// detecting on a thread of its own: each slot read in turn.
void detect_stage(ConditionerPipeline& p) {
    for (uint64_t k = 0;; ++k) {
        if (!wait_above(p.filled, k, p.stopping, &p.detected)) break;
        PipelineSlot& s = p.slots[k % p.slots.size()];
        detect_slot(p, s, s.x.data(), s.n, s.ends_input, true);
        stream_fence();
        count_one(p.detected);
    }
}

// searching on a thread of its own: each slot detected in turn.
void search_stage(ConditionerPipeline& p) {
    for (uint64_t k = 0;; ++k) {
        if (!wait_above(p.detected, k, p.stopping, &p.searched)) break;
        search_slot(p, p.slots[k % p.slots.size()]);
        count_one(p.searched);
    }
}

// starts stage on a thread of its own that takes no signal (every handler
// runs on the caller's thread); returns false when it cannot be made.
bool start_thread(std::thread& t, void (*stage)(ConditionerPipeline&), ConditionerPipeline& p) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool made = true;
    try {
        t = std::thread(stage, std::ref(p));
    } catch (const std::system_error&) {
        made = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return made;
}

}  // namespace

ConditionerPipeline::~ConditionerPipeline() { pipeline_stop(*this); }

int pipeline_threads_free() {
#if defined(ZX_PIPELINE_THREADS)
    // a build for checking the stages fixes their threads, whatever the machine
    return ZX_PIPELINE_THREADS;
#endif
    double processors = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
#endif
    if (processors < 2) return 1;
    double load = 0;
    // a thread beside the caller's for each processor the other work leaves idle
    const double idle = getloadavg(&load, 1) == 1 ? processors - load : processors;
    const double more = std::min<double>(pipeline_threads_most - 1, std::min(processors - 1, std::floor(idle)));
    return 1 + static_cast<int>(std::max(0.0, more));
}

void pipeline_start(ConditionerPipeline& p, Conditioner& c, int threads) {
    p.cond = &c;
    p.slots.assign(pipeline_slots, PipelineSlot());
    threads = std::max(1, std::min(threads, pipeline_threads_most));
    for (PipelineSlot& slot : p.slots) {
        if (threads >= 3) slot.x.assign(pipeline_slot_samples, 0.0f);
        slot.e.assign(pipeline_slot_samples, 0.0f);
        slot.threshold.assign(pipeline_slot_samples, 0.0f);
        slot.floor.assign(pipeline_slot_samples, 0.0f);
        slot.decisions.reserve(256);
    }
    // with one thread the caller's searches each slot as it is handed over;
    // the threads are made from the last stage back, so that each waits on one running
    p.threads = 1;
    if (threads < 2 || !start_thread(p.search_thread, search_stage, p)) return;
    p.threads = 2;
    if (threads < 3 || !start_thread(p.detect_thread, detect_stage, p)) return;
    p.threads = 3;
}

PipelineSlot* pipeline_slot_free(ConditionerPipeline& p) {
    const uint64_t filled = p.filled.value.load(std::memory_order_relaxed);
    if (filled - p.taken >= p.slots.size()) return nullptr;
    return &p.slots[filled % p.slots.size()];
}

void pipeline_slot_filled(ConditionerPipeline& p, const float* x, size_t n, bool ends_input) {
    PipelineSlot& s = p.slots[p.filled.value.load(std::memory_order_relaxed) % p.slots.size()];
    if (p.threads >= 3) {
        // detecting has a thread of its own: the samples go to it
        stream_copy(s.x.data(), x, n);
        s.n = n;
        s.ends_input = ends_input;
        stream_fence();
        count_one(p.filled);
        return;
    }
    detect_slot(p, s, x, n, ends_input, p.threads == 2);
    p.filled.value.fetch_add(1);
    if (p.threads == 2) {
        stream_fence();
        count_one(p.detected);
        return;
    }
    // no thread of its own: the slot is searched here and now
    search_slot(p, s);
    p.detected.value.fetch_add(1);
    p.searched.value.fetch_add(1);
}

PipelineSlot* pipeline_slot_done(ConditionerPipeline& p, bool wait) {
    if (p.filled.value.load(std::memory_order_relaxed) == p.taken) return nullptr;  // none on its way
    if (wait) {
        if (!wait_above(p.searched, p.taken, p.stopping, p.threads >= 3 ? &p.filled : &p.detected)) return nullptr;
    } else if (p.searched.value.load(std::memory_order_acquire) <= p.taken) {
        return nullptr;
    }
    return &p.slots[p.taken % p.slots.size()];
}

void pipeline_slot_release(ConditionerPipeline& p) { ++p.taken; }

void pipeline_stop(ConditionerPipeline& p) {
    if (p.threads < 2) return;
    p.stopping.store(true);
    wake_all(p.filled);
    wake_all(p.detected);
    wake_all(p.searched);
    if (p.detect_thread.joinable()) p.detect_thread.join();
    if (p.search_thread.joinable()) p.search_thread.join();
    p.threads = 1;
}

}  // namespace tapereader
