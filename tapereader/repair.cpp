// Repair by the program's structure: the rules a ZX81 program keeps, and the
// search that reads each unknown bit as the value under which they hold.
#include "tapereader/repair.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/checked_file.h"
#include "tapereader/classifier.h"

namespace tapereader {

namespace {

// ---- P-file layout and ZX81 codes ----
constexpr unsigned p_origin = 0x4009;        // address of a P file's first byte (VERSN)
constexpr unsigned program_origin = 0x407D;  // address of the first program line
constexpr size_t sysvars_size = program_origin - p_origin;
constexpr size_t d_file_at = 3, df_cc_at = 5, vars_at = 7, e_line_at = 11, stkbot_at = 17,
                 stkend_at = 19;
constexpr unsigned max_line_number = 9999;
constexpr size_t hidden_number_size = 5;
constexpr int display_rows = 24;
constexpr size_t display_columns = 32;

constexpr unsigned char zx_quote = 11;
constexpr unsigned char zx_dot = 27;
constexpr unsigned char zx_digit_0 = 28, zx_digit_9 = 37;
constexpr unsigned char zx_letter_e = 42;
constexpr unsigned char zx_letter_z = 63;
constexpr unsigned char zx_plus = 21, zx_minus = 22;
constexpr unsigned char zx_last_function = 66;  // RND, INKEY$, PI: 64..66
constexpr unsigned char zx_newline = 0x76;
constexpr unsigned char zx_number_mark = 0x7E;
constexpr unsigned char zx_end_marker = 0x80;
constexpr unsigned char zx_first_inverse = 128, zx_last_inverse = 191;
constexpr unsigned char zx_first_token = 192;
constexpr unsigned char zx_unused_token = 195;
constexpr unsigned char zx_first_statement = 225;  // LPRINT .. COPY
constexpr unsigned char zx_rem = 234;

// Bytes of lines that could not be checked counted as one broken line.
constexpr size_t unchecked_line_bytes = 16;

// Relative difference a typed number with a point or an exponent may have
// from its hidden form (the ROM's conversion is not exact in the last bits).
constexpr double number_tolerance = 1e-7;

// Collects faults; formats their rules only when they are kept.
struct FaultSink {
    bool keep = false;
    size_t count = 0;
    size_t limit = SIZE_MAX;  // past this many the scan may stop: the exact count no longer matters
    std::vector<StructureFault> faults;

    // adds one fault at offset, its rule formatted from fmt.
    void add(int64_t offset, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        ++count;
        if (!keep) return;
        char text[160];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        faults.push_back(StructureFault{offset, text});
    }
    // returns true when the count is past the limit.
    bool over() const { return count > limit; }
    // adds n faults of one rule at offset (kept as one): what could not be checked counts too.
    void add_unchecked(int64_t offset, size_t n, const char* rule) {
        if (n == 0) return;
        count += n - 1;
        add(offset, "%s", rule);
    }
};

// returns the little-endian word at p[off]; the caller checks the bounds.
unsigned word_at(const std::vector<unsigned char>& p, size_t off) { return p[off] | (p[off + 1] << 8); }

// returns true for a code that may stand in a variable's name after its first letter.
bool name_char(unsigned char b) { return b >= zx_digit_0 && b <= zx_letter_z; }

bool digit(unsigned char b) { return b >= zx_digit_0 && b <= zx_digit_9; }

// returns the value of the five hidden bytes at f.
double hidden_value(const unsigned char* f) {
    if (f[0] == 0) return 0;
    const uint32_t m = (static_cast<uint32_t>(f[1] | 0x80) << 24) | (f[2] << 16) | (f[3] << 8) | f[4];
    const double v = std::ldexp(static_cast<double>(m), f[0] - 128 - 32);
    return (f[1] & 0x80) ? -v : v;
}

// reads the number typed at body[i, end): digits, a point, an exponent;
// returns its length and sets value, and exact when it has neither point nor exponent.
size_t typed_number(const unsigned char* body, size_t i, size_t end, double& value, bool& exact) {
    std::string text;
    size_t j = i;
    exact = true;
    while (j < end && digit(body[j])) text += static_cast<char>('0' + body[j++] - zx_digit_0);
    if (j < end && body[j] == zx_dot) {
        exact = false;
        text += '.';
        ++j;
        while (j < end && digit(body[j])) text += static_cast<char>('0' + body[j++] - zx_digit_0);
    }
    if (j < end && body[j] == zx_letter_e) {
        size_t k = j + 1;
        std::string e = "e";
        if (k < end && (body[k] == zx_plus || body[k] == zx_minus)) e += body[k++] == zx_plus ? '+' : '-';
        if (k < end && digit(body[k])) {
            while (k < end && digit(body[k])) e += static_cast<char>('0' + body[k++] - zx_digit_0);
            text += e;
            j = k;
            exact = false;
        }
    }
    value = strtod(text.c_str(), nullptr);
    return j - i;
}

// checks the text of line number at body[0, n) (n includes its NEWLINE).
void check_line_text(unsigned number, const unsigned char* body, size_t n, int64_t at, FaultSink& s) {
    if (body[0] < zx_first_statement) s.add(at, "line %u begins with a statement", number);
    const size_t end = n - 1;  // the final NEWLINE is checked by the caller
    bool in_string = false, after_name = false;
    for (size_t i = 0; i < end; ++i) {
        const unsigned char b = body[i];
        const int64_t here = at + static_cast<int64_t>(i);
        if (b == zx_newline) {
            s.add(here, "NEWLINE only ends line %u", number);
            continue;
        }
        if (in_string) {
            if (b == zx_quote) in_string = false;
            continue;
        }
        if (b == zx_rem) return;  // the rest of the line may hold anything
        if (b == zx_quote) {
            in_string = true;
            after_name = false;
            continue;
        }
        if (!after_name && (digit(b) || (b == zx_dot && i + 1 < end && digit(body[i + 1])))) {
            double value = 0;
            bool exact = true;
            const size_t len = typed_number(body, i, end, value, exact);
            const size_t mark = i + len;
            if (mark + hidden_number_size >= end || body[mark] != zx_number_mark) {
                s.add(here, "the number in line %u has its hidden form after it", number);
                i = mark - 1;
                continue;
            }
            const double hidden = hidden_value(body + mark + 1);
            const bool same = exact ? hidden == value
                                    : std::fabs(hidden - value) <= number_tolerance * std::fabs(value);
            if (!same) s.add(here, "the hidden form of a number in line %u matches its digits", number);
            i = mark + hidden_number_size;
            after_name = false;
            continue;
        }
        if (b == zx_number_mark) {
            s.add(here, "0x7E in line %u follows a number", number);
            continue;
        }
        const bool character = b < zx_first_inverse ? b <= zx_last_function
                                                   : b >= zx_first_token && b != zx_unused_token;
        if (!character) s.add(here, "line %u holds characters and keywords only", number);
        after_name = name_char(b) || (after_name && b == 13);  // '$' ends a string variable's name
    }
    if (in_string) s.add(at + static_cast<int64_t>(end), "every string in line %u is closed", number);
}

// checks the BASIC lines of p[0, size), which should chain from the
// program's origin exactly up to the display file at d_file (offset).
void check_lines(const std::vector<unsigned char>& p, size_t size, size_t d_file, FaultSink& s) {
    const size_t limit = d_file >= sysvars_size && d_file <= size ? d_file : size;
    size_t pos = sysvars_size;
    long previous = -1;
    while (pos + 4 <= limit && !s.over()) {
        const unsigned number = (p[pos] << 8) | p[pos + 1];
        const size_t length = p[pos + 2] | (p[pos + 3] << 8);
        const int64_t at = static_cast<int64_t>(pos);
        if (number > max_line_number) s.add(at, "line numbers are at most %u", max_line_number);
        if (static_cast<long>(number) <= previous)
            s.add(at, "line numbers ascend after line %ld", previous);
        previous = number;
        if (length == 0 || pos + 4 + length > limit) {
            s.add(at, "line %u ends before the display file", number);
            // the bytes after it cannot be checked: they count as broken lines, one per
            // unchecked_line_bytes (by their number, not their values, which no reading may game)
            s.add_unchecked(at, 1 + (limit - pos - 4) / unchecked_line_bytes, "the lines after it chain");
            return;
        }
        const unsigned char* body = p.data() + pos + 4;
        if (body[length - 1] != zx_newline)
            s.add(at + 3 + static_cast<int64_t>(length), "line %u ends in NEWLINE where its length says",
                  number);
        check_line_text(number, body, length, at + 4, s);
        pos += 4 + length;
    }
    if (s.over()) return;
    if (pos != limit) s.add(static_cast<int64_t>(pos), "the lines end where the display file begins");
}

// checks the display file p[d_file, vars): a NEWLINE, then 24 rows of at
// most 32 characters, each ending in NEWLINE.
void check_display(const std::vector<unsigned char>& p, size_t size, size_t d_file, size_t vars,
                   FaultSink& s) {
    if (d_file >= size) return;
    size_t pos = d_file;
    if (p[pos] != zx_newline) s.add(static_cast<int64_t>(pos), "the display file begins with NEWLINE");
    ++pos;
    for (int row = 1; row <= display_rows && !s.over(); ++row) {
        const size_t begin = pos;
        bool odd = false;
        while (pos < size && p[pos] != zx_newline) {
            const unsigned char b = p[pos++];
            if (!(b <= zx_letter_z || (b >= zx_first_inverse && b <= zx_last_inverse))) odd = true;
        }
        if (odd) s.add(static_cast<int64_t>(begin), "row %d of the display file holds characters only", row);
        if (pos - begin > display_columns)
            s.add(static_cast<int64_t>(begin), "row %d of the display file is at most 32 characters", row);
        if (pos >= size) {
            s.add(static_cast<int64_t>(pos), "the display file holds 25 NEWLINEs");
            return;
        }
        ++pos;
    }
    if (pos != vars) s.add(static_cast<int64_t>(pos), "the display file ends at VARS");
}

// checks the variables p[vars, end - 1) and the end marker at end - 1.
void check_variables(const std::vector<unsigned char>& p, size_t vars, size_t end, FaultSink& s) {
    size_t pos = vars;
    while (pos + 1 < end && !s.over()) {
        const unsigned char b = p[pos];
        const int kind = b >> 5;
        if ((b & 0x1F) < 6 && kind >= 2) s.add(static_cast<int64_t>(pos), "every variable's name is a letter");
        size_t next = pos;
        switch (kind) {
        case 2: case 4: case 6:  // a string, a number array, a string array: a length, then the rest
            next = pos + 3 + (pos + 2 < end ? word_at(p, pos + 1) : 0);
            break;
        case 3: next = pos + 1 + hidden_number_size; break;  // a number with a one-letter name
        case 5: {                                           // a number with a longer name
            next = pos + 1;
            while (next < end && !(p[next] & 0x80)) ++next;
            next += 1 + hidden_number_size;
            break;
        }
        case 7: next = pos + 1 + 3 * hidden_number_size + 2; break;  // a FOR loop's variable
        default:
            s.add(static_cast<int64_t>(pos), "the variables are of the ZX81's kinds");
            // the variables after it cannot be checked: each (by the shortest, 6 bytes) counts as broken
            s.add_unchecked(static_cast<int64_t>(pos), (end - pos) / (1 + hidden_number_size),
                            "the variables after it are of the ZX81's kinds");
            return;
        }
        pos = next;
    }
    if (pos + 1 != end) s.add(static_cast<int64_t>(pos), "the variables end at E_LINE - 1");
    if (end >= 1 && end - 1 < p.size() && p[end - 1] != zx_end_marker)
        s.add(static_cast<int64_t>(end - 1), "the byte at E_LINE - 1 is 0x80");
}

// checks the whole image p into s.
void scan_faults(const std::vector<unsigned char>& p, FaultSink& s) {
    if (p.size() < sysvars_size) {
        s.add(static_cast<int64_t>(p.size()), "the file holds the system variables");
        return;
    }
    const unsigned d_file = word_at(p, d_file_at), df_cc = word_at(p, df_cc_at), vars = word_at(p, vars_at),
                   e_line = word_at(p, e_line_at), stkbot = word_at(p, stkbot_at),
                   stkend = word_at(p, stkend_at);
    if (p[0] != 0) s.add(0, "VERSN is 0");
    if (d_file < program_origin) s.add(d_file_at, "D_FILE lies after the system variables");
    if (vars <= d_file) s.add(vars_at, "VARS lies after D_FILE");
    if (e_line <= vars) s.add(e_line_at, "E_LINE lies after VARS");
    if (df_cc <= d_file || df_cc >= vars) s.add(df_cc_at, "DF_CC lies in the display file");
    if (stkbot < e_line) s.add(stkbot_at, "STKBOT lies from E_LINE on");
    if (stkend < stkbot) s.add(stkend_at, "STKEND lies from STKBOT on");
    const size_t length = e_line > p_origin ? e_line - p_origin : 0;
    if (length > p.size()) s.add(static_cast<int64_t>(p.size()), "the file holds E_LINE - 0x4009 bytes");
    const size_t size = length < p.size() ? length : p.size();
    const size_t d = d_file >= p_origin ? d_file - p_origin : 0;
    const size_t v = vars >= p_origin ? vars - p_origin : 0;
    check_lines(p, size, d, s);
    if (d >= sysvars_size && d < v && v < size && !s.over()) {
        check_display(p, size, d, v, s);
        check_variables(p, v, size, s);
    }
}

// ---- the search ----

// The readings tried for an unknown bit (a bit, none, two or three run
// together), and for two unknown bits in a row (one bit split in two).
const char* const single_readings[] = {"0",   "1",   "",    "00",  "01",  "10",  "11",  "000",
                                       "001", "010", "011", "100", "101", "110", "111"};
const char* const pair_readings[] = {"0", "1"};

// One unknown bit of the program and how it is read.
struct Unknown {
    size_t at = 0;          // index among the program's bit characters
    std::string as = "0";   // its reading while undecided: 0
    int32_t count = 1;      // characters it stands for (2: it and the next one)
    bool decided = false;
    bool consumed = false;  // the one before took it in (two read as one bit)
    std::string rule;
};

// The program's bits and their unknowns.
struct Search {
    const std::vector<char>* bits = nullptr;
    std::vector<Unknown> unknown;
};

// The bits as a search reads them now: the saved name, then the P-file image.
struct Reading {
    size_t name_bytes = 0;     // bytes of the saved name
    bool name_ends = false;    // its last byte (bit 7 set) came within 39 bytes
    size_t name_odd = 0;       // name bytes that are no letter or digit
    std::vector<unsigned char> image;
    size_t bit_count = 0;      // bits after the name
};

// returns the bits as s reads them now (an undecided unknown as its
// reading, an unknown beyond the program as 0).
std::vector<char> bits_read(const Search& s) {
    const std::vector<char>& bits = *s.bits;
    std::vector<char> out;
    out.reserve(bits.size() + 8);
    size_t next = 0;  // the next unknown
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] != bit_unknown) {
            out.push_back(bits[i]);
            continue;
        }
        while (next < s.unknown.size() && s.unknown[next].at < i) ++next;
        if (next < s.unknown.size() && s.unknown[next].at == i) {
            const Unknown& u = s.unknown[next];
            if (!u.consumed) out.insert(out.end(), u.as.begin(), u.as.end());
        } else {
            out.push_back(bit_zero);
        }
    }
    return out;
}

// returns bits read as the saved name and the P-file image after it.
Reading reading_of(const std::vector<char>& bits) {
    Reading r;
    size_t i = 0;
    while (!r.name_ends && r.name_bytes < 39 && i + 8 <= bits.size()) {
        int byte = 0;
        for (int k = 0; k < 8; ++k) byte = byte * 2 + (bits[i++] == bit_one);
        ++r.name_bytes;
        const int code = byte & 0x7F;  // bit 7 marks the last character
        r.name_odd += code < zx_digit_0 || code > zx_letter_z;
        r.name_ends = (byte & 0x80) != 0;
    }
    r.bit_count = bits.size() - i;
    r.image.reserve(r.bit_count / 8);
    for (; i + 8 <= bits.size(); i += 8) {
        int byte = 0;
        for (int k = 0; k < 8; ++k) byte = byte * 2 + (bits[i + k] == bit_one);
        r.image.push_back(static_cast<unsigned char>(byte));
    }
    return r;
}

// returns the faults of the bits as s reads them now (kept when keep is set).
// limit: past this many faults the count may stop (it is then above limit).
FaultSink faults_of(const Search& s, bool keep, size_t limit = SIZE_MAX) {
    const Reading r = reading_of(bits_read(s));
    FaultSink sink;
    sink.keep = keep;
    sink.limit = keep ? SIZE_MAX : limit;
    if (!r.name_ends) sink.add(0, "the saved name ends within 39 characters");
    // a name of letters and digits is the likelier where nothing else tells
    if (r.name_odd > 0) sink.add_unchecked(0, r.name_odd, "the saved name is letters and digits");
    scan_faults(r.image, sink);
    // bits that make no whole byte, where nothing follows the program
    if (r.image.size() >= e_line_at + 2) {
        const size_t length = word_at(r.image, e_line_at) > p_origin ? word_at(r.image, e_line_at) - p_origin : 0;
        if (r.bit_count != 8 * length && r.bit_count < 8 * length + 8)
            sink.add(static_cast<int64_t>(r.image.size()), "the bits after the name make whole bytes");
    }
    return sink;
}

// returns the rule broken in worse and kept in better (the first such), or "".
std::string rule_gained(const std::vector<StructureFault>& better, const std::vector<StructureFault>& worse) {
    std::map<std::string, int> left;
    for (const StructureFault& f : better) ++left[f.rule];
    for (const StructureFault& f : worse) {
        auto it = left.find(f.rule);
        if (it != left.end() && it->second > 0) {
            --it->second;
            continue;
        }
        return f.rule;
    }
    return "";
}

// sets the reading of every undecided unknown but k to value.
void read_others_as(Search& s, size_t k, const char* value) {
    for (size_t i = 0; i < s.unknown.size(); ++i)
        if (i != k && !s.unknown[i].decided) s.unknown[i].as = value;
}

// returns true when unknown k, left out, and a decided '0' beside it read
// as one '1' (a '1' whose middle was lost, cut into a '0' and a burst of
// no bit's length) break no more rules than faults, the count with it left
// out; the undecided others read as 0.
bool cut_one_as_good(Search& s, size_t k, size_t faults) {
    const std::vector<char>& bits = *s.bits;
    Unknown& u = s.unknown[k];
    read_others_as(s, k, "0");
    const std::string as = u.as;
    const int32_t count = u.count;
    u.as = "";
    u.count = 1;
    bool good = false;
    for (size_t side : {u.at - 1, u.at + 1}) {  // (at 0 the one before wraps past the end)
        if (good || side >= bits.size() || bits[side] != bit_zero) continue;
        std::vector<char> merged = bits;
        merged[side] = bit_one;
        s.bits = &merged;
        good = faults_of(s, false, faults).count <= faults;
        s.bits = &bits;
    }
    u.as = as;
    u.count = count;
    return good;
}

// tries every reading of unknown k, the undecided others read all as 0 and
// then all as 1; decides it when one reading breaks strictly fewer rules
// than every other both times (a rule that only another unknown breaks
// cannot decide it).
bool decide_one(Search& s, size_t k) {
    Unknown& u = s.unknown[k];
    const bool pair = k + 1 < s.unknown.size() && s.unknown[k + 1].at == u.at + 1 && !s.unknown[k + 1].decided;
    struct Try {
        std::string as;
        int32_t count;
        size_t faults;
    };
    std::vector<Try> tries;
    // with many unknown bits only their values are tried: each reading costs a pass over the program
    const bool shifts = s.unknown.size() <= repair_shifts_max;
    for (const char* r : single_readings)
        if (shifts || strlen(r) == 1) tries.push_back(Try{r, 1, 0});
    if (pair && shifts)
        for (const char* r : pair_readings) tries.push_back(Try{r, 2, 0});
    auto apply = [&](const Try& t) {
        u.as = t.as;
        u.count = t.count;
        if (pair) s.unknown[k + 1].consumed = t.count == 2;
    };
    // returns the strictly best try with the others read as value, or SIZE_MAX; second gets the runner-up
    auto best_with = [&](const char* value, size_t& second) {
        read_others_as(s, k, value);
        size_t low = SIZE_MAX, next_low = SIZE_MAX;  // the two least counts so far
        for (Try& t : tries) {
            apply(t);
            // a count past the second least cannot be the best nor the runner-up
            t.faults = faults_of(s, false, next_low).count;
            if (t.faults < low) {
                next_low = low;
                low = t.faults;
            } else if (t.faults < next_low) {
                next_low = t.faults;
            }
        }
        size_t best = 0;
        for (size_t i = 1; i < tries.size(); ++i)
            if (tries[i].faults < tries[best].faults) best = i;
        second = SIZE_MAX;
        for (size_t i = 0; i < tries.size(); ++i)
            if (i != best && (second == SIZE_MAX || tries[i].faults < tries[second].faults)) second = i;
        return tries[best].faults < tries[second].faults ? best : SIZE_MAX;
    };
    bool others = false;  // undecided unknowns besides k, whose reading may matter
    for (size_t i = 0; i < s.unknown.size() && !others; ++i) others = i != k && !s.unknown[i].decided;
    size_t second = 0, unused = 0;
    const size_t with_ones = others ? best_with("1", unused) : 0;
    const size_t best = best_with("0", second);
    // leaving it out beside a '0' must also beat the two read as one '1'
    const bool cut_one =
        best != SIZE_MAX && tries[best].as.empty() && tries[best].count == 1 && cut_one_as_good(s, k, tries[best].faults);
    if (best == SIZE_MAX || (others && best != with_ones) || cut_one) {
        u.as = "0";
        u.count = 1;
        if (pair) s.unknown[k + 1].consumed = false;
        return false;
    }
    apply(tries[second]);
    const std::vector<StructureFault> worse = faults_of(s, true).faults;
    apply(tries[best]);
    u.rule = rule_gained(faults_of(s, true).faults, worse);
    u.decided = true;
    return true;
}

// tries every combination of 0 and 1 for the undecided unknowns (at most
// repair_together_max of them); decides each on which all the best agree.
void decide_together(Search& s) {
    std::vector<size_t> open;
    for (size_t k = 0; k < s.unknown.size(); ++k)
        if (!s.unknown[k].decided && !s.unknown[k].consumed) open.push_back(k);
    if (open.size() < 2 || open.size() > repair_together_max) return;
    const uint32_t combos = 1u << open.size();
    std::vector<size_t> faults(combos);
    size_t least = SIZE_MAX;
    for (uint32_t c = 0; c < combos; ++c) {
        for (size_t j = 0; j < open.size(); ++j) s.unknown[open[j]].as = (c >> j & 1) ? "1" : "0";
        faults[c] = faults_of(s, false).count;
        if (faults[c] < least) least = faults[c];
    }
    uint32_t first_best = 0;
    while (faults[first_best] != least) ++first_best;
    for (size_t j = 0; j < open.size(); ++j) {
        bool agree = true;
        for (uint32_t c = 0; c < combos && agree; ++c)
            if (faults[c] == least && ((c >> j) & 1) != ((first_best >> j) & 1)) agree = false;
        if (!agree) continue;
        Unknown& u = s.unknown[open[j]];
        u.decided = true;
        // the rule it keeps: the best combination against the same with this bit the other way
        for (size_t i = 0; i < open.size(); ++i) s.unknown[open[i]].as = (first_best >> i & 1) ? "1" : "0";
        u.as = (first_best >> j & 1) ? "0" : "1";
        const std::vector<StructureFault> worse = faults_of(s, true).faults;
        u.as = (first_best >> j & 1) ? "1" : "0";
        u.rule = rule_gained(faults_of(s, true).faults, worse);
    }
    for (size_t j = 0; j < open.size(); ++j) {
        Unknown& u = s.unknown[open[j]];
        u.as = u.decided ? ((first_best >> j & 1) ? "1" : "0") : "0";
    }
}

// returns the index of the bit after the program that r reads (its name and
// E_LINE - 0x4009 bytes), or all when r finds no program.
size_t program_end(const Reading& r, size_t all) {
    if (!r.name_ends || r.image.size() < e_line_at + 2) return all;
    const unsigned e_line = word_at(r.image, e_line_at);
    if (e_line <= p_origin) return all;
    return std::min(all, 8 * (r.name_bytes + (e_line - p_origin)));
}

}  // namespace

std::vector<StructureFault> structure_faults(const std::vector<unsigned char>& p) {
    FaultSink s;
    s.keep = true;
    scan_faults(p, s);
    return s.faults;
}

namespace {

// repairs the unknown bits of one program (repair_program without doubts).
std::vector<BitRepair> repair_unknown(std::vector<char>& bits, int64_t first, std::vector<size_t>* origin) {
    Search s;
    s.bits = &bits;
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == bit_unknown) s.unknown.push_back(Unknown{i, "0", 1, false, false, ""});
    if (s.unknown.empty()) return {};
    // only the program's own bits: its name and those up to E_LINE, as read with every
    // unknown as 0 (all of them when that reading finds no program: the end is checked again)
    const size_t end = program_end(reading_of(bits_read(s)), bits.size());
    while (!s.unknown.empty() && s.unknown.back().at >= end) s.unknown.pop_back();
    if (s.unknown.empty() || s.unknown.size() > repair_unknown_max) return {};

    bool changed = true;
    for (int pass = 0; pass < 4 && changed; ++pass) {
        changed = false;
        for (size_t k = 0; k < s.unknown.size(); ++k)
            if (!s.unknown[k].decided && !s.unknown[k].consumed) changed = decide_one(s, k) || changed;
    }
    decide_together(s);

    // nothing after the program's end as repaired
    const size_t repaired_end = program_end(reading_of(bits_read(s)), bits.size());
    for (Unknown& u : s.unknown)
        if (u.at >= repaired_end && u.decided) return {};
    // a structure that still breaks rules cannot vouch for what was read
    if (faults_of(s, false).count > repair_faults_left_max) return {};
    const std::vector<unsigned char> image = reading_of(bits_read(s)).image;
    if (image.size() < sysvars_size || word_at(image, d_file_at) < program_origin ||
        word_at(image, vars_at) <= word_at(image, d_file_at) || word_at(image, e_line_at) <= word_at(image, vars_at))
        return {};

    // the bits as repaired, and where each repair lands
    std::vector<BitRepair> repairs;
    std::vector<size_t> placed;  // where each repair's bits begin among the bits as repaired
    std::vector<char> out;
    std::vector<size_t> from;
    size_t next = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        while (next < s.unknown.size() && s.unknown[next].at < i) ++next;
        const bool known = next < s.unknown.size() && s.unknown[next].at == i;
        if (!known || !s.unknown[next].decided) {
            if (!(known && s.unknown[next].consumed)) {
                out.push_back(bits[i]);
                from.push_back(i);
            }
            continue;
        }
        const Unknown& u = s.unknown[next];
        BitRepair r;
        r.bit = first + static_cast<int64_t>(i);
        r.count = u.count;
        r.as = u.as;
        r.rule = u.rule;
        repairs.push_back(r);
        placed.push_back(out.size());
        out.insert(out.end(), u.as.begin(), u.as.end());
        from.insert(from.end(), u.as.size(), i);
    }
    // the P-file byte of each (-1 in the saved name), by the name as repaired
    const size_t body = 8 * reading_of(out).name_bytes;
    for (size_t k = 0; k < repairs.size(); ++k)
        repairs[k].p_offset = placed[k] < body ? -1 : static_cast<int64_t>((placed[k] - body) / 8);
    bits.swap(out);
    if (origin) origin->swap(from);
    return repairs;
}

// returns the faults of bits with every '?' read as value, past limit perhaps not all counted.
size_t faults_read_as(const std::vector<char>& bits, char value, size_t limit = SIZE_MAX) {
    std::vector<char> read = bits;
    std::replace(read.begin(), read.end(), bit_unknown, value);
    Search s;
    s.bits = &read;
    return faults_of(s, false, limit).count;
}

// The faults of a program's bits with every '?' read as 0, and as 1.
struct FaultPair {
    size_t zeros = 0, ones = 0;
};

// returns the faults of bits both ways; past limit (in either) perhaps not all counted.
FaultPair fault_pair(const std::vector<char>& bits, bool unknown, FaultPair limit = {SIZE_MAX, SIZE_MAX}) {
    FaultPair f;
    f.zeros = faults_read_as(bits, bit_zero, limit.zeros);
    f.ones = unknown ? faults_read_as(bits, bit_one, limit.ones) : f.zeros;
    return f;
}

// One change tried on a doubtful decided bit.
enum MoveKind { move_flip, move_merge, move_split, move_insert };

// A change made: the bit-file characters it replaced and what it reads them as.
struct DoubtMove {
    size_t at = 0;          // index among the program's characters before any change
    std::string was, as;
    size_t placed = 0;      // where its characters begin among the characters as changed
    std::string rule;
};

// applies move kind at index j of bits (with its origin), returns false when it does not apply.
bool apply_move(std::vector<char>& bits, std::vector<size_t>& from, size_t j, MoveKind kind, DoubtMove& m) {
    if (j >= bits.size()) return false;
    const char c = bits[j];
    if (c != bit_zero && c != bit_one) return false;
    if (kind == move_flip) {
        m.at = from[j];
        m.was = std::string(1, c);
        m.as = c == bit_zero ? "1" : "0";
        bits[j] = m.as[0];
        m.placed = j;
        return true;
    }
    if (kind == move_merge) {
        if (j == 0 || bits[j - 1] != bit_zero || c != bit_zero) return false;
        m.at = from[j - 1];
        m.was = "00";
        m.as = "1";
        bits[j - 1] = bit_one;
        bits.erase(bits.begin() + static_cast<std::ptrdiff_t>(j));
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(j));
        m.placed = j - 1;
        return true;
    }
    if (kind == move_insert) {
        // a '0' lost before it
        m.at = from[j];
        m.was = "";
        m.as = "0";
        bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(j), bit_zero);
        from.insert(from.begin() + static_cast<std::ptrdiff_t>(j), from[j]);
        m.placed = j;
        return true;
    }
    if (c != bit_one) return false;
    m.at = from[j];
    m.was = "1";
    m.as = "00";
    bits[j] = bit_zero;
    bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(j), bit_zero);
    from.insert(from.begin() + static_cast<std::ptrdiff_t>(j), from[j]);
    m.placed = j;
    return true;
}

// returns the index among bits (whose origin is from, ascending) of the
// character that comes from original index at and was not changed, or bits.size().
size_t index_of(const std::vector<size_t>& from, const std::vector<DoubtMove>& made, size_t at) {
    for (const DoubtMove& m : made)
        if (m.at == at || (m.was == "00" && m.at + 1 == at)) return from.size();
    const auto it = std::lower_bound(from.begin(), from.end(), at);
    return it != from.end() && *it == at ? static_cast<size_t>(it - from.begin()) : from.size();
}

// returns true when the structure tells the values of move m's bits in
// bits (which break the rules t): a merge or split changes where every later
// bit falls, and inside a REM, a string or the display file the bits of the
// same count read any other way might keep the rules as well.
bool values_checked(const std::vector<char>& bits, bool unknown, const DoubtMove& m, FaultPair t) {
    static const char* const ones[] = {"0", "1"};
    static const char* const twos[] = {"01", "10", "11"};
    const bool two = m.as.size() == 2;
    if (m.as.size() == m.was.size()) return true;
    for (size_t k = 0; k < (two ? 3u : 1u); ++k) {
        std::vector<char> other = bits;
        // the other readings of as many bits: a merge's '0' for its '1', an insert's '1' for its '0'
        const char* v = two ? twos[k] : ones[m.as == "1" ? 0 : 1];
        for (size_t i = 0; v[i]; ++i) other[m.placed + i] = v[i];
        const FaultPair o = fault_pair(other, unknown);
        if (o.zeros <= t.zeros || o.ones <= t.ones) return false;
    }
    return true;
}

// tries the least confident doubtful bits on bits: one change at a time,
// the one that lowers the rules broken most (strictly, with every '?' read
// as 0 and as 1), while one does. Returns the changes made, bits and from
// (the origin of every character) changed to match.
std::vector<DoubtMove> move_doubts(std::vector<char>& bits, std::vector<size_t>& from,
                                   const std::vector<DoubtfulBit>& doubts) {
    std::vector<DoubtMove> made;
    const bool unknown = std::find(bits.begin(), bits.end(), bit_unknown) != bits.end();
    FaultPair now = fault_pair(bits, unknown);
    if (now.zeros == 0 || now.ones == 0) return made;  // a clean reading is never changed
    // the least confident within the program (up to E_LINE as read now)
    std::vector<char> zeros = bits;
    std::replace(zeros.begin(), zeros.end(), bit_unknown, bit_zero);
    const size_t end = program_end(reading_of(zeros), bits.size());
    std::vector<DoubtfulBit> tried;
    for (const DoubtfulBit& d : doubts)
        if (d.bit >= 0 && static_cast<size_t>(d.bit) < end && (d.confidence < repair_doubt_least || d.kind == doubt_lost))
            tried.push_back(d);
    // the program's first '0' may be lost in the silence before it, as the levels settle
    tried.push_back(DoubtfulBit{0, 0, doubt_lost});
    // a gap that may hide a lost '0' first: the search cannot tell, only the program
    const auto rank = [](const DoubtfulBit& x) { return x.kind == doubt_lost ? -1.0f : x.confidence; };
    std::stable_sort(tried.begin(), tried.end(),
                     [&rank](const DoubtfulBit& a, const DoubtfulBit& b) { return rank(a) < rank(b); });
    if (tried.size() > repair_doubts_max) tried.resize(repair_doubts_max);
    // the changes a doubt allows: a lost '0' only where the search saw room for one, and nothing else there
    const auto kinds_of = [](const DoubtfulBit& d) {
        return d.kind == doubt_lost ? std::vector<MoveKind>{move_insert}
                                    : std::vector<MoveKind>{move_flip, move_merge, move_split};
    };
    // applies the change kind of doubt d to b (origin f, the changes before it made) as m, shifting those
    const auto apply_doubt = [&](std::vector<char>& b, std::vector<size_t>& f, std::vector<DoubtMove>& done,
                                 const DoubtfulBit& d, MoveKind kind, DoubtMove& m) {
        const size_t at = index_of(f, done, static_cast<size_t>(d.bit));
        if (at == b.size() || !apply_move(b, f, at, kind, m)) return false;
        for (DoubtMove& o : done)
            if (o.placed > m.placed) o.placed = o.placed + m.as.size() - m.was.size();
        done.push_back(m);
        return true;
    };
    for (size_t round = 0; round < tried.size(); ++round) {
        size_t best_total = now.zeros + now.ones;
        std::vector<char> best_bits;
        std::vector<size_t> best_from;
        std::vector<DoubtMove> best_made;
        // takes b (the changes done) when it lowers the rules broken most so far, strictly both ways
        const auto weigh = [&](std::vector<char>& b, std::vector<size_t>& f, std::vector<DoubtMove>& done) {
            const FaultPair t = fault_pair(b, unknown, {now.zeros, now.ones});
            if (t.zeros >= now.zeros || t.ones >= now.ones || t.zeros + t.ones >= best_total) return;
            for (size_t k = made.size(); k < done.size(); ++k)
                if (!values_checked(b, unknown, done[k], t)) return;
            best_total = t.zeros + t.ones;
            best_bits.swap(b);
            best_from.swap(f);
            best_made.swap(done);
        };
        for (const DoubtfulBit& d : tried)
            for (MoveKind kind : kinds_of(d)) {
                std::vector<char> b = bits;
                std::vector<size_t> f = from;
                std::vector<DoubtMove> done = made;
                DoubtMove m;
                if (apply_doubt(b, f, done, d, kind, m)) weigh(b, f, done);
            }
        // none alone: two together (a lost bit and a split one further on leave the count right),
        // where the bits are no more than a program's (every pair costs two passes over them)
        const bool pairs = bits.size() <= repair_pairs_bits_max;
        for (size_t x = 0; pairs && best_bits.empty() && x < tried.size(); ++x)
            for (MoveKind kx : kinds_of(tried[x])) {
                std::vector<char> bx = bits;
                std::vector<size_t> fx = from;
                std::vector<DoubtMove> dx = made;
                DoubtMove mx;
                if (!apply_doubt(bx, fx, dx, tried[x], kx, mx)) continue;
                for (size_t y = x + 1; y < tried.size(); ++y)
                    for (MoveKind ky : kinds_of(tried[y])) {
                        std::vector<char> b = bx;
                        std::vector<size_t> f = fx;
                        std::vector<DoubtMove> done = dx;
                        DoubtMove my;
                        if (apply_doubt(b, f, done, tried[y], ky, my)) weigh(b, f, done);
                    }
            }
        if (best_bits.empty()) break;
        // the rule each keeps: the faults before the changes against those after them
        {
            std::vector<char> before = bits, after = best_bits;
            std::replace(before.begin(), before.end(), bit_unknown, bit_zero);
            std::replace(after.begin(), after.end(), bit_unknown, bit_zero);
            Search sb, sa;
            sb.bits = &before;
            sa.bits = &after;
            const std::string rule = rule_gained(faults_of(sa, true).faults, faults_of(sb, true).faults);
            for (size_t k = made.size(); k < best_made.size(); ++k) best_made[k].rule = rule;
        }
        bits.swap(best_bits);
        from.swap(best_from);
        made.swap(best_made);
        now = fault_pair(bits, unknown);
        if (now.zeros == 0 || now.ones == 0) break;
    }
    return made;
}

}  // namespace

std::vector<BitRepair> repair_program(std::vector<char>& bits, int64_t first, std::vector<size_t>* origin,
                                      const std::vector<DoubtfulBit>* doubts) {
    if (!doubts || doubts->empty()) return repair_unknown(bits, first, origin);
    std::vector<char> moved = bits;
    std::vector<size_t> from(bits.size());
    for (size_t i = 0; i < from.size(); ++i) from[i] = i;
    std::vector<DoubtMove> made = move_doubts(moved, from, *doubts);
    if (made.empty()) return repair_unknown(bits, first, origin);
    // the unknown bits, read with the changes made
    std::vector<size_t> then;
    std::vector<BitRepair> repairs = repair_unknown(moved, first, &then);
    if (repairs.empty()) {
        then.resize(moved.size());
        for (size_t i = 0; i < then.size(); ++i) then[i] = i;
    }
    // kept only where the program then keeps its rules (a few may stay broken while a '?' stays)
    const bool unknown = std::find(moved.begin(), moved.end(), bit_unknown) != moved.end();
    const size_t left = faults_read_as(moved, bit_zero);
    const std::vector<unsigned char> image = reading_of(moved).image;
    const size_t end = program_end(reading_of(moved), moved.size());
    bool kept = (unknown ? left <= repair_faults_left_max : left == 0) && image.size() >= sysvars_size;
    for (const DoubtMove& m : made) kept = kept && m.placed < end;
    if (!kept) return repair_unknown(bits, first, origin);
    // where each change lands among the characters as repaired
    const size_t body = 8 * reading_of(moved).name_bytes;
    for (const DoubtMove& m : made) {
        size_t at_final = 0;
        while (at_final < then.size() && then[at_final] < m.placed) ++at_final;
        BitRepair r;
        r.bit = first + static_cast<int64_t>(m.at);
        r.count = static_cast<int32_t>(m.was.size());
        r.as = m.as;
        r.was = m.was;
        r.rule = m.rule;
        r.p_offset = at_final < body ? -1 : static_cast<int64_t>((at_final - body) / 8);
        repairs.push_back(r);
    }
    // the unknown repairs name their characters among those as changed: back to the bits before
    for (BitRepair& r : repairs)
        if (!doubtful_repair(r)) r.bit = first + static_cast<int64_t>(from[static_cast<size_t>(r.bit - first)]);
    std::stable_sort(repairs.begin(), repairs.end(), [](const BitRepair& a, const BitRepair& b) { return a.bit < b.bit; });
    if (origin) {
        origin->resize(then.size());
        for (size_t i = 0; i < then.size(); ++i) (*origin)[i] = from[then[i]];
    }
    bits.swap(moved);
    return repairs;
}

void place_doubts(DoubtPlacer& p, char c, int64_t closer) {
    const int64_t bit = p.bits++;
    if (!p.doubts) return;
    const std::vector<BurstDoubt>& d = *p.doubts;
    // a burst is the bit's own when its middle comes before the next bit's first signal byte
    while (p.next < d.size() && static_cast<int64_t>((d[p.next].start + d[p.next].end) / 2) < closer) {
        const BurstDoubt& b = d[p.next++];
        if (c == bit_zero || c == bit_one) p.placed.push_back(DoubtfulBit{bit, b.confidence, b.kind});
    }
}

bool repair_wanted(const DecoderOptions& opt, const BitTiming& timing) {
    return timing.conditioned && !opt.no_repair;
}

namespace {

// reads the bit characters of the bit file at path into bits, unless it
// holds no unknown bit and want_unknown_only is set (then bits stays empty
// and the file is only looked through: a long one would hold the run's
// memory). Returns false after a message when it cannot be read.
bool read_bit_chars(const std::string& path, bool want_unknown_only, std::vector<char>& bits) {
    common::InputFile in;
    if (!in.open(path)) return false;
    char block[65536];
    size_t got;
    bool unknown = false;
    while (want_unknown_only && !unknown && (got = fread(block, 1, sizeof block, in.get())) > 0)
        unknown = memchr(block, bit_unknown, got) != nullptr;
    if (in.read_failed()) {
        common::report_file(common::msg_cant_read, path);
        return false;
    }
    if (want_unknown_only && !unknown) return true;
    if (fseek(in.get(), 0, SEEK_SET) != 0) {
        common::report_file(common::msg_cant_read, path);
        return false;
    }
    while ((got = fread(block, 1, sizeof block, in.get())) > 0)
        for (size_t i = 0; i < got; ++i)
            if (block[i] == bit_zero || block[i] == bit_one || block[i] == bit_unknown) bits.push_back(block[i]);
    if (in.read_failed()) {
        common::report_file(common::msg_cant_read, path);
        return false;
    }
    return true;
}

}  // namespace

std::vector<StructureFault> rules_broken_after_repair(const std::vector<char>& bits) {
    if (std::find(bits.begin(), bits.end(), bit_unknown) != bits.end()) return {};
    const Reading r = reading_of(bits);
    FaultSink sink;
    sink.keep = true;
    // a name of other characters is only less likely, no broken rule
    if (!r.name_ends) sink.add(-1, "the saved name ends within 39 characters");
    scan_faults(r.image, sink);
    if (r.image.size() >= e_line_at + 2) {
        const size_t length = word_at(r.image, e_line_at) > p_origin ? word_at(r.image, e_line_at) - p_origin : 0;
        if (r.bit_count != 8 * length && r.bit_count < 8 * length + 8)
            sink.add(static_cast<int64_t>(r.image.size()), "the bits after the name make whole bytes");
    }
    return sink.faults;
}

bool repair_bit_file(const DecoderNames& names, RepairLog& log, const std::vector<DoubtfulBit>& doubts) {
    std::vector<char> bits;
    // a bit file with no unknown bit and no doubtful one has nothing to repair
    if (!read_bit_chars(names.bit_path, doubts.empty(), bits)) return false;
    if (bits.empty()) return true;
    std::vector<BitRepair> repairs = repair_program(bits, 0, nullptr, &doubts);
    if (repairs.empty()) return true;
    common::OutputFile out;
    if (!out.open(names.bit_path, {names.war_path, names.recording}, common::msg_bit_over_input, "w"))
        return false;
    BitWriter w;
    w.file = out.get();
    for (char c : bits) put_bit_char(w, c);
    if (!out.commit()) {
        common::report_file(common::msg_cant_write, names.bit_path);
        return false;
    }
    log.repairs.insert(log.repairs.end(), repairs.begin(), repairs.end());
    log.broken = rules_broken_after_repair(bits);
    return true;
}

bool unrepaired_doubts(const DecoderNames& names, RepairLog& log, const std::vector<DoubtfulBit>& doubts) {
    if (doubts.empty()) return true;
    std::vector<char> bits;
    if (!read_bit_chars(names.bit_path, false, bits)) return false;
    for (const BitRepair& r : repair_program(bits, 0, nullptr, &doubts))
        if (doubtful_repair(r)) log.unrepaired.push_back(r);
    return true;
}

std::string unrepaired_sign(const std::vector<BitRepair>& unrepaired, const std::string& bit_path) {
    if (unrepaired.empty()) return "";
    std::string list;
    for (size_t k = 0; k < unrepaired.size(); ++k)
        list += (k == 0 ? "" : k + 1 == unrepaired.size() ? " and " : ", ") + std::to_string(unrepaired[k].bit);
    const bool one = unrepaired.size() == 1;
    return std::string("its rules break at the doubtful bit") + (one ? " " : "s ") + list + " of " + bit_path +
           ", which repair would read otherwise (off: --no-repair)";
}

namespace {

// returns what a repair read its characters as, for the run's line.
std::string what_read(const BitRepair& r) {
    // a decided bit the conditioning was unsure of
    if (r.count == 0) return "a lost bit before it, read as " + r.as;
    if (r.was.size() == 2) return "the doubtful bits " + r.was + ", read as " + r.as;
    if (!r.was.empty() && r.as.size() == 2) return "a doubtful " + r.was + ", read as the two bits " + r.as;
    if (!r.was.empty()) return "a doubtful " + r.was + ", read as " + r.as;
    const std::string what = r.count == 2 ? "two ?" : "a ?";
    if (r.as.empty()) return what + ", left out (no bit)";
    if (r.as.size() == 1) return what + ", read as " + r.as;
    return what + ", read as the " + (r.as.size() == 2 ? "two" : "three") + " bits " + r.as;
}

// returns where a repair lands: "P-file byte N (0xHHHH)" or "the saved name".
std::string place_of(const BitRepair& r) {
    if (r.p_offset < 0) return "the saved name";
    char text[64];
    snprintf(text, sizeof text, "P-file byte %" PRId64 " (0x%04" PRIX64 ")", r.p_offset, r.p_offset);
    return text;
}

// returns where a repair lands, for the run's line: "at P-file byte ..." or "in the saved name".
std::string where_of(const BitRepair& r) { return (r.p_offset < 0 ? "in " : "at ") + place_of(r); }

}  // namespace

std::string broken_sign(const std::vector<StructureFault>& broken) {
    std::string sign;
    for (size_t k = 0; k < broken.size(); ++k) {
        BitRepair at;
        at.p_offset = broken[k].offset;
        sign += std::string(k == 0 ? "its rules still break after repair, " : k + 1 == broken.size() ? ", and " : ", ") +
                where_of(at) + ": " + broken[k].rule;
    }
    return sign;
}

std::string repair_lines(const std::vector<BitRepair>& repairs, const std::string& bit_path) {
    std::string out;
    char line[512];
    for (const BitRepair& r : repairs) {
        snprintf(line, sizeof line, "*** repaired *** bit %" PRId64 " of %s (%s) %s: %s\n", r.bit,
                 bit_path.c_str(), what_read(r).c_str(), where_of(r).c_str(), r.rule.c_str());
        out += line;
    }
    return out;
}

std::string repair_summary(const std::vector<BitRepair>& repairs) {
    if (repairs.empty()) return "";
    char line[512];
    size_t doubtful = 0;
    for (const BitRepair& r : repairs) doubtful += doubtful_repair(r);
    const size_t unknown = repairs.size() - doubtful;
    if (doubtful == 0)
        snprintf(line, sizeof line, "repairs: %zu unknown bit%s read by the program's structure\n", unknown,
                 unknown == 1 ? "" : "s");
    else if (unknown == 0)
        snprintf(line, sizeof line, "repairs: %zu doubtful bit%s read by the program's structure\n", doubtful,
                 doubtful == 1 ? "" : "s");
    else
        snprintf(line, sizeof line, "repairs: %zu unknown bit%s and %zu doubtful bit%s read by the program's structure\n",
                 unknown, unknown == 1 ? "" : "s", doubtful, doubtful == 1 ? "" : "s");
    std::string out = line;
    for (const BitRepair& r : repairs) {
        snprintf(line, sizeof line, "  %s: bit %" PRId64 " (%s), %s\n", place_of(r).c_str(), r.bit,
                 what_read(r).c_str(), r.rule.c_str());
        out += line;
    }
    return out;
}

}  // namespace tapereader
