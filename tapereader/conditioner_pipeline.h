// The conditioner as a pipeline of stages, each of which may run on a thread
// of its own: the caller's thread reads the recording into a slot; detecting
// (the prime delay, band filter, envelope and levels) turns the slot's
// samples into search inputs; searching finds the best burst boundaries for
// them; and the caller's thread cleans up and writes out the decisions. The
// slots go round a fixed ring, so that memory stays flat, and every stage
// takes them in order, one whole slot at a time, so that every value is the
// same whichever stages have threads of their own. The stages' threads only
// compute: they block every signal and print nothing.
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
constexpr size_t pipeline_slots = 16;

// The most threads the stages run on: the caller's, detecting's and searching's.
constexpr int pipeline_threads_most = 3;

// One block of the recording on its way through the stages.
struct PipelineSlot {
    std::vector<float> x;          // the samples read (when detecting has a thread of its own)
    size_t n = 0;                  // ... how many
    bool ends_input = false;       // the input ended before them: they are the first flush samples
    std::vector<float> e, threshold, floor;  // the search inputs of the samples that went into the chain
    size_t count = 0;                        // ... how many
    Runs decisions;                          // the search's decisions for them
};

// A count of slots through a stage, which the next stage waits on: first
// looking again for a moment, then asleep until a few slots are there.
struct StageCount {
    std::atomic<uint64_t> value{0};
    std::atomic<uint64_t> wanted{UINT64_MAX};  // the count the stage asleep on it waits for (none: UINT64_MAX)
    std::mutex lock;
    std::condition_variable wake;
};

struct ConditionerPipeline {
    Conditioner* cond = nullptr;
    std::vector<PipelineSlot> slots;
    int threads = 1;                  // the threads the stages run on (1: all on the caller's)
    alignas(64) StageCount filled;    // slots read
    alignas(64) StageCount detected;  // slots detected
    alignas(64) StageCount searched;  // slots searched
    alignas(64) uint64_t taken = 0;   // slots given back (the caller's thread alone)
    std::atomic<bool> stopping{false};
    std::thread detect_thread, search_thread;

    ConditionerPipeline() = default;
    ConditionerPipeline(const ConditionerPipeline&) = delete;
    ConditionerPipeline& operator=(const ConditionerPipeline&) = delete;
    ~ConditionerPipeline();  // stops and joins the threads
};

// returns the threads the stages should run on (1 to pipeline_threads_most):
// one more than the processors that this process may run on and that the
// machine's other work (its load average over the last minute) leaves idle.
int pipeline_threads_free();

// sets up the ring for c and starts the stages' threads (nothing run yet),
// threads of them in all, the caller's included: 1 runs every stage on the
// caller's thread, each slot detected and searched as it is handed over; 2
// gives searching a thread of its own; 3 gives detecting one as well. The
// caller leaves the detector and the search of c alone until the pipeline
// stops. Where a thread cannot be made, the stages run on fewer. Every
// stage takes its inputs in the same slots whatever the threads, so every
// result is the same.
void pipeline_start(ConditionerPipeline& p, Conditioner& c, int threads);

// returns the slot to fill next, or null while every slot is on its way.
PipelineSlot* pipeline_slot_free(ConditionerPipeline& p);

// hands the next slot on with the n samples x[0, n) (n at most
// pipeline_slot_samples) to detect; ends_input: the input ended before
// them. Where detecting has no thread of its own it is done here (and,
// where searching has none either, the search too).
void pipeline_slot_filled(ConditionerPipeline& p, const float* x, size_t n, bool ends_input);

// returns the oldest slot that is searched, waiting for it when wait;
// null when there is none yet (or, waiting, none on its way).
PipelineSlot* pipeline_slot_done(ConditionerPipeline& p, bool wait);

// gives the slot pipeline_slot_done returned back to the ring.
void pipeline_slot_release(ConditionerPipeline& p);

// stops the stages' threads (each finishes the slot it is on) and joins them.
void pipeline_stop(ConditionerPipeline& p);

}  // namespace tapereader

#endif
