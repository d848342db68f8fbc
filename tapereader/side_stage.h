// -s: a whole cassette side, each program in its own P file. After the war
// stage of a recording (or from a bit file given as the input) it makes or
// reuses the side's bit file, splits the side into programs, writes or reuses
// each program's P file (and its listing with -l), and ends with the table.
#ifndef ZX81_TAPEREADER_SIDE_STAGE_H
#define ZX81_TAPEREADER_SIDE_STAGE_H

#include <cstdint>
#include <string>

#include "tapereader/burst_search.h"
#include "tapereader/burst_timing.h"
#include "tapereader/decoder.h"
#include "tapereader/side.h"

namespace tapereader {

struct ReportCollector;

// returns the P-file path of a program of the side: with -f, the given name
// without its ".p" and "-number.p" after it; else pathbuf + the saved name +
// ".p", with "-k" before ".p" for the k-th program of that name (k from 2).
std::string side_p_path(const DecoderOptions& opt, const std::string& pathbuf,
                        const std::string& ZxName, int32_t number, int32_t name_count);

// returns a place in the recording as the table writes it: m:ss.sss at rate.
std::string side_time(uint64_t sample, int32_t rate);

// returns the table of the programs found (the lines the run ends with).
std::string side_table(const SideResult& side);

// runs -s after the war stage: reads the war file at names.war_path again for
// its pauses and bursts, reads each stretch with its own timing (global is
// the recording's), and goes on as described above; fills side and returns
// false after a message on standard error when a file cannot be read or written.
// A report (-v), when given, gathers the timing and every bit where it lies.
// The war file is read a stretch at a time: what is held is bounded by a
// program, whatever the length of the side.
// doubts, when given, are the bursts the conditioning was least sure of, for repair.
bool side_from_recording(const DecoderOptions& opt, const DecoderNames& names,
                         const std::string& input, const BitTiming& global, SideResult& side,
                         ReportCollector* report = nullptr, const std::vector<BurstDoubt>* doubts = nullptr);

// runs -s on the bit file at names.bit_path: the programs are split by
// their own lengths only.
bool side_from_bits(const DecoderOptions& opt, const DecoderNames& names,
                    const std::string& input, SideResult& side);

// runs -s to its end: from a recording (timing is what its war stage
// measured) or from a bit file (timing null), then the table and, with -c,
// the clean-up; returns the exit status. What was found is left in result
// when it is given, and a report (-v) gathers the side's bits (for it to draw).
int side_stage(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
               const BitTiming* timing, SideResult* result = nullptr,
               ReportCollector* report = nullptr, const std::vector<BurstDoubt>* doubts = nullptr);

// returns the note of a conditioned run without -s whose P file (at
// names.p_path) holds bytes after its E_LINE: how many, and where the next
// program begins (from the war file, read with timing); empty otherwise.
std::string side_note(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
                      const BitTiming& timing);

// returns the rate (samples per second) at which the recording at path is
// conditioned; 0 when it cannot be opened.
int32_t side_recording_rate(const DecoderOptions& opt, const std::string& path);

}  // namespace tapereader

#endif
