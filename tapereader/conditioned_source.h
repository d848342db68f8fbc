// The conditioned source: a wrapper around any sample backend that sends its
// samples at full precision through the conditioner, tells the dropouts it
// finds, and with -m prints what the conditioning measured once the whole
// recording was read. The conditioner's stages (detecting, the search for
// the burst boundaries) may run on threads of their own; every sample, line
// and failure comes out as on one.
#ifndef ZX81_TAPEREADER_CONDITIONED_SOURCE_H
#define ZX81_TAPEREADER_CONDITIONED_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tapereader/conditioner.h"
#include "tapereader/conditioner_pipeline.h"
#include "tapereader/decoder.h"
#include "tapereader/sample_backend.h"

namespace tapereader {

// On a whole side (-s), a silence at least this long is a pause between
// programs rather than lost signal (seconds).
constexpr double side_pause_s = 0.25;

struct ConditionedSource {
    Conditioner cond;
    std::vector<float> in;         // one block of samples on their way in
    bool report_levels = false;    // -m: print what conditioning measured at the end
    bool pauses_expected = false;  // -s: a long silence is a pause between programs, no lost signal
    bool input_done = false;       // every sample has gone into the conditioner
    bool levels_due = false;       // the whole recording is conditioned: print them on closing
    int threads = 0;               // the threads the stages run on (0: as processors are free, see
                                   // pipeline_threads_free)

    // through the pipeline's slots: the recording is read ahead of the
    // outputs, and each call gives out what one thread reading straight
    // through would have given, the reads it would have made counted in `taken`
    std::unique_ptr<ConditionerPipeline> pipeline;
    uint64_t taken = 0;            // samples one thread would have read by now
    bool failed = false;           // ... and it would have met the read error
    bool read_ended = false;       // the backend has delivered its last sample (cond.inputs of them)
    bool read_failed = false;      // ... and a read error ended it
    uint64_t flush_left = 0;       // flush samples still to detect once the input ended
    bool flush_started = false;
    Runs held;                     // cleaned decisions not yet given out
    size_t held_at = 0;
    std::vector<float> tap_ahead;  // -v: samples read ahead, which the report is yet to see
    size_t tap_at = 0;
    bool message_told = false;     // the line the backend kept (a damaged stream's) was printed
};

// starts conditioning the samples of backend: at full precision, at the
// rate the backend states or measures; its stages on threads of their own
// where that can be (c.threads).
void conditioned_start(ConditionedSource& c, SampleBackend& backend, const DecoderOptions& opt, bool quiet);

// returns the number of conditioned samples put into buf, up to n; fewer only
// at the end of the recording or on a read error. tap (none when null) sees
// every sample read, as an 8-bit sample, and every dropout; quiet: dropouts are not printed.
size_t conditioned_read(ConditionedSource& c, SampleBackend& backend, unsigned char* buf, size_t n,
                        ReportCollector* tap, bool quiet);

// returns true once a read error was met and every sample before it given out.
bool conditioned_failed(const ConditionedSource& c, const SampleBackend& backend);

// with -m, once the whole recording was conditioned, prints how the
// channels were combined and what the conditioning measured; stops the
// stages' threads.
void conditioned_close(ConditionedSource& c, const SampleBackend& backend);

}  // namespace tapereader

#endif
