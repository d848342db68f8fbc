// The conditioned source: a wrapper around any sample backend that sends its
// samples at full precision through the conditioner, tells the dropouts it
// finds, and with -m prints what the conditioning measured once the whole
// recording was read.
#ifndef ZX81_TAPEREADER_CONDITIONED_SOURCE_H
#define ZX81_TAPEREADER_CONDITIONED_SOURCE_H

#include <cstddef>
#include <vector>

#include "tapereader/conditioner.h"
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
};

// starts conditioning the samples of backend: at full precision, at the
// rate the backend states or measures.
void conditioned_start(ConditionedSource& c, SampleBackend& backend, const DecoderOptions& opt, bool quiet);

// returns the number of conditioned samples put into buf, up to n; fewer only
// at the end of the recording or on a read error. tap (none when null) sees
// every sample read, as an 8-bit sample, and every dropout; quiet: dropouts are not printed.
size_t conditioned_read(ConditionedSource& c, SampleBackend& backend, unsigned char* buf, size_t n,
                        ReportCollector* tap, bool quiet);

// with -m, once the whole recording was conditioned, prints how the
// channels were combined and what the conditioning measured.
void conditioned_close(ConditionedSource& c, const SampleBackend& backend);

}  // namespace tapereader

#endif
