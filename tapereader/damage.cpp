#include "tapereader/damage.h"

#include <cinttypes>
#include <cstdio>

namespace tapereader {

namespace {

constexpr unsigned p_origin = 0x4009;        // address of a P file's first byte
constexpr long program_origin = 0x407D;      // address of the first program line
constexpr size_t d_file_offset = 3;          // D_FILE, little-endian
constexpr size_t vars_offset = 7;            // VARS
constexpr size_t e_line_offset = 11;         // E_LINE
constexpr int64_t bits_per_byte = 8;
constexpr long memory_top = 0xC000;          // the end of a 32K ZX81's memory

// returns the whole file at path, or false when it cannot be read.
bool read_all(const std::string& path, std::string& data) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) data.append(block, n);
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
        const long d_file = word_at(p, d_file_offset), vars = word_at(p, vars_offset),
                   e_line = word_at(p, e_line_offset);
        const long expected = e_line - static_cast<long>(p_origin);
        const long actual = static_cast<long>(p.size());
        // VERSN is 0 in every program a ZX81 saves, and E_LINE lies inside its memory
        const bool sane = p[0] == 0 && program_origin <= d_file && d_file < vars && vars < e_line &&
                          e_line <= memory_top;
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
                        const std::string& ZxName, std::string* warning) {
    std::string bits, p;
    if (!read_all(bit_path, bits) || !read_all(p_path, p)) return strict_whole;
    const BitCounts counts = count_bits(bits);
    // unknown bits were reported as they were met; they are damage enough
    if (counts.unknown > 0) return strict_damaged;
    const std::string signs =
        damage_signs(std::vector<unsigned char>(p.begin(), p.end()), ZxName, counts);
    if (signs.empty()) return strict_whole;
    *warning = "*** warning *** " + p_path + " may be damaged: " + signs + "\n";
    return strict_damaged;
}

}  // namespace tapereader
