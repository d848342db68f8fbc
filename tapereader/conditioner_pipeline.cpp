#include "tapereader/conditioner_pipeline.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace tapereader {

namespace {

// Times a waiting thread looks at the count again before it sleeps.
constexpr int spins_before_sleep = 2000;

// counts one more slot through the stage of c and wakes the thread waiting on it.
void count_one(StageCount& c) {
    c.value.fetch_add(1);
    if (c.sleeping.load()) {
        std::lock_guard<std::mutex> hold(c.lock);
        c.wake.notify_one();
    }
}

// returns true once the count of c is above k, false once the pipeline stops first.
bool wait_above(StageCount& c, uint64_t k, const std::atomic<bool>& stopping) {
    for (int i = 0; i < spins_before_sleep; ++i) {
        if (c.value.load(std::memory_order_acquire) > k) return true;
        if (stopping.load(std::memory_order_relaxed)) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> hold(c.lock);
    c.sleeping.store(true);
    c.wake.wait(hold, [&] { return c.value.load() > k || stopping.load(); });
    c.sleeping.store(false);
    return c.value.load() > k;
}

// wakes whatever waits on c, to see that the pipeline stops.
void wake_all(StageCount& c) {
    std::lock_guard<std::mutex> hold(c.lock);
    c.wake.notify_all();
}

// searches the slot s of p, its decisions into the slot.
void search_slot(ConditionerPipeline& p, PipelineSlot& s) {
    s.decisions.clear();
    if (s.count > 0) conditioner_search(*p.cond, s.e.data(), s.threshold.data(), s.floor.data(), s.count, s.decisions);
}

// the second thread: the search over each slot in turn.
void search_stage(ConditionerPipeline& p) {
    for (uint64_t k = 0;; ++k) {
        if (!wait_above(p.filled, k, p.stopping)) break;
        search_slot(p, p.slots[k % p.slots.size()]);
        count_one(p.searched);
    }
}

// returns true when a second thread would find a processor free: this
// process may run on two or more, and the other work of the machine (its
// load average over the last minute) leaves one of them idle.
bool processor_free() {
    double processors = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
#endif
    if (processors < 2) return false;
    double load = 0;
    if (getloadavg(&load, 1) != 1) return true;
    return load + 1 <= processors;
}

}  // namespace

ConditionerPipeline::~ConditionerPipeline() { pipeline_stop(*this); }

void pipeline_start(ConditionerPipeline& p, Conditioner& c) {
    p.cond = &c;
    p.slots.assign(pipeline_slots, PipelineSlot());
    for (PipelineSlot& slot : p.slots) {
        slot.e.assign(pipeline_slot_samples, 0.0f);
        slot.threshold.assign(pipeline_slot_samples, 0.0f);
        slot.floor.assign(pipeline_slot_samples, 0.0f);
        slot.decisions.reserve(256);
    }
    // without a free processor a second thread only takes turns with the
    // first: the caller's thread searches each slot as it is handed over
    if (!processor_free()) return;
    // the thread takes no signal: every handler runs on the caller's thread
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool made = true;
    try {
        p.search_thread = std::thread(search_stage, std::ref(p));
    } catch (const std::system_error&) {
        made = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    p.running = made;
}

PipelineSlot* pipeline_slot_free(ConditionerPipeline& p) {
    const uint64_t filled = p.filled.value.load(std::memory_order_relaxed);
    if (filled - p.taken >= p.slots.size()) return nullptr;
    return &p.slots[filled % p.slots.size()];
}

void pipeline_copy(float* to, const float* from, size_t n) {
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

void pipeline_slot_filled(ConditionerPipeline& p) {
#if defined(__SSE2__)
    _mm_sfence();  // the streamed values are out before the count says so
#endif
    if (!p.running) {
        // no second thread: the slot is searched here and now
        search_slot(p, p.slots[p.filled.value.load(std::memory_order_relaxed) % p.slots.size()]);
        p.filled.value.fetch_add(1);
        p.searched.value.fetch_add(1);
        return;
    }
    count_one(p.filled);
}

PipelineSlot* pipeline_slot_done(ConditionerPipeline& p, bool wait) {
    if (p.filled.value.load(std::memory_order_relaxed) == p.taken) return nullptr;  // none on its way
    if (wait) {
        if (!wait_above(p.searched, p.taken, p.stopping)) return nullptr;
    } else if (p.searched.value.load(std::memory_order_acquire) <= p.taken) {
        return nullptr;
    }
    return &p.slots[p.taken % p.slots.size()];
}

void pipeline_slot_release(ConditionerPipeline& p) { ++p.taken; }

void pipeline_stop(ConditionerPipeline& p) {
    if (!p.running) return;
    p.stopping.store(true);
    wake_all(p.filled);
    wake_all(p.searched);
    if (p.search_thread.joinable()) p.search_thread.join();
    p.running = false;
}

}  // namespace tapereader
