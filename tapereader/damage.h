// Signs of decode damage in a P file that no unknown bit or assembly error
// announced: the saved name lost, fewer bytes than E_LINE says, a recording
// that ends inside a byte. Odd but legal layouts (1K programs that overlay
// the system variables) show none of them.
#ifndef ZX81_TAPEREADER_DAMAGE_H
#define ZX81_TAPEREADER_DAMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tapereader {

// What the bit file of a run holds, counted.
struct BitCounts {
    int64_t bits = 0;     // '0', '1' and '?' characters
    int64_t unknown = 0;  // '?' characters
};

// returns the bits of the bit file's text (other characters are passed over).
BitCounts count_bits(const std::string& text);

// returns the signs of damage, joined by "; ", in a P file p assembled from a
// bit file of counts whose saved name read as ZxName; empty when there are none.
std::string damage_signs(const std::vector<unsigned char>& p, const std::string& ZxName,
                         const BitCounts& counts);

// returns true when p's system variables have the layout of a program a ZX81
// saves (VERSN 0, D_FILE, VARS and E_LINE in order inside its memory); false
// for odd but legal layouts, such as a 1K program that overlays them.
bool saved_program_layout(const std::vector<unsigned char>& p);

// The exit status --strict gives a run.
enum StrictStatus { strict_whole = 0, strict_failed = 1, strict_damaged = 2 };

// checks the run's P file at p_path against its bit file at bit_path; when
// no unknown bit was reported and the P file shows damage (or known_sign,
// a sign the run found itself, is not empty), fills warning with the one
// line that names the signs. Returns strict_damaged when the
// bit file holds unknown bits or the P file shows damage, else strict_whole
// (also when a file cannot be read: its stage has told).
StrictStatus check_damage(const std::string& bit_path, const std::string& p_path,
                        const std::string& ZxName, const std::string& known_sign, std::string* warning);

}  // namespace tapereader

#endif
