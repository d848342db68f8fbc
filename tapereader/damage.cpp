#include "tapereader/damage.h"

#include <cinttypes>
#include <cstdio>

#include "tapereader/listing.h"

namespace tapereader {

namespace {

constexpr unsigned p_origin = 0x4009;        // address of a P file's first byte
constexpr long program_origin = 0x407D;      // address of the first program line
constexpr size_t d_file_offset = 3;          // D_FILE, little-endian
constexpr size_t vars_offset = 7;            // VARS
constexpr size_t e_line_offset = 11;         // E_LINE
constexpr int64_t bits_per_byte = 8;
constexpr long memory_top = 0xC000;          // the end of a 32K ZX81's memory

// Bytes read at a time.
constexpr size_t block_bytes = 65536;

// reads the file at path into data; false when it cannot be read or holds
// more than limit bytes (a device that never ends is read no further).
bool read_bounded(const std::string& path, size_t limit, std::vector<unsigned char>& data) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char block[block_bytes];
    size_t n;
    while (data.size() <= limit && (n = fread(block, 1, sizeof block, f)) > 0)
        data.insert(data.end(), block, block + n);
    const bool ok = !ferror(f) && data.size() <= limit;
    fclose(f);
    return ok;
}

// counts the bits of the bit file at path into counts; false when it cannot be read.
bool count_file_bits(const std::string& path, BitCounts& counts) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string block(block_bytes, '\0');
    size_t n;
    while ((n = fread(&block[0], 1, block.size(), f)) > 0) {
        const BitCounts c = count_bits(block.substr(0, n));
        counts.bits += c.bits;
        counts.unknown += c.unknown;
    }
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// returns the little-endian word at offset of p.
long word_at(const std::vector<unsigned char>& p, size_t offset) {
    return static_cast<long>(p[offset] | (p[offset + 1] << 8));
}

}  // namespace

BitCounts count_bits(const std::string& text) {
    BitCounts c;
    for (char ch : text) {
        if (ch == '0' || ch == '1' || ch == '?') c.bits += 1;
        if (ch == '?') c.unknown += 1;
    }
    return c;
}

bool saved_program_layout(const std::vector<unsigned char>& p) {
    if (p.size() < e_line_offset + 2) return false;
    const long d_file = word_at(p, d_file_offset), vars = word_at(p, vars_offset), e_line = word_at(p, e_line_offset);
    // VERSN is 0 in every program a ZX81 saves, and E_LINE lies inside its memory
    return p[0] == 0 && program_origin <= d_file && d_file < vars && vars < e_line && e_line <= memory_top;
}

std::string damage_signs(const std::vector<unsigned char>& p, const std::string& ZxName,
                         const BitCounts& counts) {
    std::string signs;
    bool whole_length = false;  // the system variables make sense and every byte they promise is there
    auto add = [&signs](const std::string& sign) { signs += (signs.empty() ? "" : "; ") + sign; };
    // (an empty name has had its own warning)
    if (!ZxName.empty() && ZxName.find_first_not_of('_') == std::string::npos)
        add("the saved name was lost (no letter or digit in it)");
    // the length is checked only where the system variables make sense: a
    // P file may hold any bytes, and a 1K program may overlay them
    if (p.size() >= e_line_offset + 2) {
        const long expected = word_at(p, e_line_offset) - static_cast<long>(p_origin);
        const long actual = static_cast<long>(p.size());
        const bool sane = saved_program_layout(p);
        if (sane && expected > actual)
            add(std::to_string(expected - actual) + " bytes fewer than E_LINE says (" +
                std::to_string(expected) + ")");
        // a few bits of noise after a program that is all there are no damage
        whole_length = sane && actual >= expected;
    }
    const int64_t left_over = counts.bits % bits_per_byte;
    if (left_over != 0 && !whole_length)
        add("the recording ends inside a byte (" + std::to_string(left_over) +
            (left_over == 1 ? " bit" : " bits") + " left over)");
    return signs;
}

StrictStatus check_damage(const std::string& bit_path, const std::string& p_path,
                        const std::string& ZxName, const std::string& known_sign, std::string* warning) {
    BitCounts counts;
    std::vector<unsigned char> p;
    if (!count_file_bits(bit_path, counts)) return strict_whole;
    // unknown bits were reported as they were met; they are damage enough
    if (counts.unknown > 0) return strict_damaged;
    // a P file longer than any program has had its say from the listing, if asked
    if (!read_bounded(p_path, listing_max_bytes, p)) return strict_whole;
    std::string signs = damage_signs(p, ZxName, counts);
    if (!known_sign.empty()) signs += (signs.empty() ? "" : "; ") + known_sign;
    if (signs.empty()) return strict_whole;
    *warning = "*** warning *** " + p_path + " may be damaged: " + signs + "\n";
    return strict_damaged;
}

}  // namespace tapereader
