// The search for the best burst boundaries on a thread of its own: the
// caller's thread reads the recording, detects it (band filter, envelope,
// levels), and cleans up and writes out the decisions; the second thread
// finds the decisions in between. Blocks of search inputs go round a fixed
// ring of slots, so that memory stays flat, and both threads take them in
// order, so that every value is the one a single thread gives. The search
// thread only computes: it blocks every signal and prints nothing.
#ifndef ZX81_TAPEREADER_CONDITIONER_PIPELINE_H
#define ZX81_TAPEREADER_CONDITIONER_PIPELINE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tapereader/conditioner.h"
#include "tapereader/run_window.h"

namespace tapereader {

// Samples a slot carries, and the slots in the ring.
constexpr size_t pipeline_slot_samples = 2048;
constexpr size_t pipeline_slots = 8;

// One block of search inputs on its way to the search, and its decisions back.
struct PipelineSlot {
    std::vector<float> e, threshold, floor;  // the search inputs of the samples that went into the chain
    size_t count = 0;                        // ... how many
    Runs decisions;                          // the search's decisions for them
};

// A count of slots through a stage, which the other thread waits on: first
// looking again for a moment, then asleep until told.
struct StageCount {
    std::atomic<uint64_t> value{0};
    std::atomic<bool> sleeping{false};
    std::mutex lock;
    std::condition_variable wake;
};

struct ConditionerPipeline {
    Conditioner* cond = nullptr;
    std::vector<PipelineSlot> slots;
    alignas(64) StageCount filled;    // slots handed to the second thread
    alignas(64) StageCount searched;  // slots it is done with
    alignas(64) uint64_t taken = 0;   // slots given back (the caller's thread alone)
    std::atomic<bool> stopping{false};
    bool running = false;
    std::thread search_thread;

    ConditionerPipeline() = default;
    ConditionerPipeline(const ConditionerPipeline&) = delete;
    ConditionerPipeline& operator=(const ConditionerPipeline&) = delete;
    ~ConditionerPipeline();  // stops and joins the thread
};

// sets up the ring for c and starts the second thread searching for it
// (nothing run yet), whose search the caller then leaves alone until the
// pipeline stops. Where no processor is free for it (a single one, or the
// machine's other work keeps every one busy) or the thread cannot be made,
// no thread runs (running stays false) and each slot is searched on the
// caller's thread as it is handed over: the search takes its inputs in the
// same blocks either way, so every result is the same.
void pipeline_start(ConditionerPipeline& p, Conditioner& c);

// returns the slot to fill next, or null while every slot is on its way.
PipelineSlot* pipeline_slot_free(ConditionerPipeline& p);

// copies n values from to into a slot, past this core's cache (the other
// thread reads them next).
void pipeline_copy(float* to, const float* from, size_t n);

// hands the slot just filled to the second thread (or, with none, searches it).
void pipeline_slot_filled(ConditionerPipeline& p);

// returns the oldest slot the second thread is done with, waiting for it when wait;
// null when there is none yet (or, waiting, none on its way).
PipelineSlot* pipeline_slot_done(ConditionerPipeline& p, bool wait);

// gives the slot pipeline_slot_done returned back to the ring.
void pipeline_slot_release(ConditionerPipeline& p);

// stops the second thread (it finishes the slot it is on) and joins it.
void pipeline_stop(ConditionerPipeline& p);

}  // namespace tapereader

#endif
