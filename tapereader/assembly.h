// The saved name and the P stage: the bit file becomes the P file. Its pure
// pieces: bit values of bit-file bytes, byte assembly, the name reader, the
// P-image assembler and the P-file path.
#ifndef ZX81_TAPEREADER_ASSEMBLY_H
#define ZX81_TAPEREADER_ASSEMBLY_H

#include <cstdint>
#include <string>
#include <vector>

#include "tapereader/decoder.h"

namespace tapereader {

// File-name character of every ZX81 character code 0..63.
extern const char ZxChars[65];

// Longest saved name, in characters.
constexpr size_t zx_name_max = 39;

// What a bit-file byte gives a reader besides the bit values 0 and 1.
constexpr int no_bit = -1;       // not a bit character: passed over
constexpr int dropped_bit = -2;  // a '?' that neither -i nor -o decides

// returns the file-name character of a name byte (its low 6 bits).
char zx_name_char(int byte);

// returns the bit value of c for the name reader: '?' is 0, other bytes no_bit.
int name_bit_value(char c);

// returns the bit value of c for the P file: '?' is 0 with -i, else 1 with -o,
// else dropped_bit; bytes that are no bit character give no_bit.
int p_bit_value(const DecoderOptions& opt, char c);

// Shifts bits into bytes, most significant bit first.
struct ByteAssembler {
    int acc = 0;
    int bits = 0;
};

// shifts bit into a; returns the byte when it is the 8th bit, -1 otherwise.
int push_bit(ByteAssembler& a, int bit);

// The saved-name reader's state.
struct NameReader {
    ByteAssembler bits;
    std::string name;
    bool done = false;  // the byte with bit 7 or the 39th character was read
};

// feeds one bit-file byte to the name reader; returns true once the name is complete.
bool feed_name_byte(NameReader& r, char c);

// The P-image assembler's state.
struct PAssembler {
    ByteAssembler bits;
    int64_t skip = 0;    // name bytes still to be left out
    int64_t errors = 0;  // dropped '?' characters
    std::vector<unsigned char> image;  // the bytes after the name; grows as needed
};

// feeds one bit-file byte to the assembler; returns true when it was a dropped '?'.
bool feed_p_byte(const DecoderOptions& opt, PAssembler& a, char c);

// returns the P-file path: pathbuf + ZxName + ".p" when the saved name is in
// use (it wins over -f), else the name given with -f unchanged.
std::string p_path_for(const DecoderOptions& opt, const std::string& pathbuf,
                       const std::string& ZxName);

// ---- the saved name and the P stage ----

// fills ZxName from the bit file; returns false after its message on failure.
bool read_saved_name(const std::string& bit_path, std::string& ZxName);

// chooses names.p_path (printing the pathbuf line when the saved name is used).
void choose_p_path(const DecoderOptions& opt, DecoderNames& names);

// runs the P stage: reuse an existing P file or make it; returns false on failure.
// report, when given, gathers every '?' and the bytes the problems fall in.
bool p_stage(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
             ReportCollector* report = nullptr);

// assembles the P file from the bit file, leaving out skip bytes of the name;
// returns false after its message on failure.
bool make_p_file(const DecoderOptions& opt, const std::string& bit_path,
                 const std::string& p_path, int32_t skip, ReportCollector* report = nullptr);

// removes the war and bit file, printing a line for each.
void clean_up_files(const DecoderNames& names);

}  // namespace tapereader

#endif
