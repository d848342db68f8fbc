// Repair by the program's own structure: in a conditioned run, the bits the
// decoder could not decide ('?') are read as the value under which the
// program's structure holds (system variables in order, lines that chain
// and end in NEWLINE, numbers whose hidden form matches their digits, a
// display file of 25 NEWLINEs, variables that end in 0x80 at E_LINE - 1).
// A bit is only set when one reading breaks strictly fewer rules than every
// other; a decoded '0' or '1' is never changed, and nothing after the
// program's E_LINE is touched.
#ifndef ZX81_TAPEREADER_REPAIR_H
#define ZX81_TAPEREADER_REPAIR_H

#include <cstdint>
#include <string>
#include <vector>

#include "tapereader/burst_search.h"
#include "tapereader/decoder.h"

namespace tapereader {

// One rule of a ZX81 program's structure that a P-file image breaks.
struct StructureFault {
    int64_t offset = 0;  // the P-file byte where it shows
    std::string rule;    // the rule as it reads when it holds ("line 20 ends in NEWLINE")
};

// returns every rule of a program's structure that the P-file image p
// breaks, in the order of the file; bytes after E_LINE are not looked at.
std::vector<StructureFault> structure_faults(const std::vector<unsigned char>& p);

// A '?' (or two in a row) that repair read as other bits.
struct BitRepair {
    int64_t bit = 0;       // its character among the bit file's bit characters (from 0)
    int32_t count = 1;     // characters it stands for: 1, or 2 for two '?' read as one bit (0: a bit put in before it)
    std::string as;        // the bits it is read as: "0", "1", "00", "001" ... or "" (no bit)
    int64_t p_offset = 0;  // the P-file byte that holds (or, for "", follows) the bits; -1: the saved name
    std::string rule;      // the rule that holds with it and not without it
    std::string was;       // a doubtful decided bit's characters ("0", "1", "00"); "" for a '?' or a bit put in
};

// returns true for a repair of decided bits (not of a '?').
inline bool doubtful_repair(const BitRepair& r) { return !r.was.empty() || r.count == 0; }

// What repair did in one run: its repairs in the order of the bit file.
struct RepairLog {
    std::vector<BitRepair> repairs;
    std::vector<BitRepair> unrepaired;  // with --no-repair: the doubtful bits repair would have read otherwise
    std::vector<StructureFault> broken; // the rules the program still breaks once repaired, no '?' left
};

// A decided bit ('0' or '1') that the conditioning was unsure of.
struct DoubtfulBit {
    int64_t bit = 0;               // its character among the program's bit characters (from 0)
    float confidence = 0;          // what its best other reading cost the search (0: a tie)
    DoubtKind kind = doubt_value;  // that other reading (doubt_merge: with the bit before it)
};

// The doubtful bursts of a conditioned run placed on the bits the bit stage makes of them.
struct DoubtPlacer {
    const std::vector<BurstDoubt>* doubts = nullptr;  // in the order of the recording
    size_t next = 0;                                  // the first not yet placed
    int64_t bits = 0;                                 // bits closed so far
    std::vector<DoubtfulBit> placed;
};

// takes the bit c that the byte at closer closed (the next bit's first
// signal byte): the doubts whose bursts lie before closer are its own, kept
// when it is a decided bit.
void place_doubts(DoubtPlacer& p, char c, int64_t closer);

// Unknown bits of one program beyond which repair does not try.
constexpr size_t repair_unknown_max = 64;
// Unknown bits of one program beyond which each is tried only as 0 and as 1
// (not as no bit, or as bits run together or split), to bound the time.
constexpr size_t repair_shifts_max = 8;
// Unknown bits tried together, every combination, once one at a time has done all it can.
constexpr size_t repair_together_max = 12;
// Faults a repaired program may still show: a structure that checks no
// better than this cannot vouch for a repair, and the bits stay unknown.
constexpr size_t repair_faults_left_max = 3;

// Doubtful decided bits of one program that repair tries, the least confident first.
constexpr size_t repair_doubts_max = 12;
// Bit characters beyond which two changes are not tried together (64 KB of bytes: more than any program).
constexpr size_t repair_pairs_bits_max = 8 * 65536;
// Only a decided bit less confident than this is tried (a clear burst of a
// period gives 1; on clean recordings every bit is far above it).
constexpr float repair_doubt_least = 0.5f;

// repairs the bit characters bits ('0', '1', '?') of one program, from the
// first bit of its saved name; first is the index of bits[0] in the bit
// file. Returns the repairs, with bits changed to match (the name's
// included, checked by the program after it). origin, when given, receives for every
// bit afterwards the index in bits before of the character it comes from.
// doubts, when given, are decided bits the conditioning was unsure of (in
// the order of bits): where the program breaks rules, the least confident
// are also tried as the other bit, two '0's as one '1' and a '1' as two '0's,
// and a change is kept when the rules broken strictly drop (with every '?'
// read as 0 and as 1) and, once every '?' is read, none is left broken (at
// most repair_faults_left_max while some '?' stays).
std::vector<BitRepair> repair_program(std::vector<char>& bits, int64_t first,
                                      std::vector<size_t>* origin = nullptr,
                                      const std::vector<DoubtfulBit>* doubts = nullptr);

// returns true when repair runs: a conditioned run without --no-repair.
bool repair_wanted(const DecoderOptions& opt, const BitTiming& timing);

// repairs the bit file at names.bit_path just made by a conditioned run
// (its first program), writing it again when a bit was set; the repairs go
// to log. Returns false after a message on standard error when the file
// cannot be read or written.
// doubts: the decided bits of the bit file the conditioning was unsure of.
bool repair_bit_file(const DecoderNames& names, RepairLog& log, const std::vector<DoubtfulBit>& doubts = {});

// with --no-repair in a conditioned run: finds the repairs of doubtful
// decided bits that repair would make in the bit file at names.bit_path
// (its first program), changing nothing, and adds them to log.unrepaired:
// the program's rules break as read, so its P file may be wrong though no
// bit is unknown. Returns false after a message when the file cannot be read.
bool unrepaired_doubts(const DecoderNames& names, RepairLog& log, const std::vector<DoubtfulBit>& doubts);

// returns the sign of damage that unrepaired (from unrepaired_doubts) gives,
// naming the bits of the bit file at bit_path; empty when there are none.
std::string unrepaired_sign(const std::vector<BitRepair>& unrepaired, const std::string& bit_path);

// returns the rules that the program of the bit characters bits (from the
// first bit of its saved name) breaks, once repair has left no '?' in them;
// empty while a '?' stays (that is damage enough) or when it keeps them all.
// A rule of the saved name has the offset -1.
std::vector<StructureFault> rules_broken_after_repair(const std::vector<char>& bits);

// returns the sign of damage that rules still broken after repair give
// (from rules_broken_after_repair); empty when there are none.
std::string broken_sign(const std::vector<StructureFault>& broken);

// returns the run's line for every repair, naming the bit file at bit_path.
std::string repair_lines(const std::vector<BitRepair>& repairs, const std::string& bit_path);

// returns the listing summary's lines for the repairs; empty when there are none.
std::string repair_summary(const std::vector<BitRepair>& repairs);

}  // namespace tapereader

#endif
