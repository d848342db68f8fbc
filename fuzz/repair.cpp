// Fuzz target: repair by structure on arbitrary programs with unknown bits put anywhere; only unknown bits change, every other bit stays in its order, and every repair names an unknown bit; with doubtful decided bits instead, every repair names the characters it replaced and every bit comes through in order.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tapereader/repair.h"

using namespace tapereader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the first byte: how many unknown bits (low 4 bits), whether they are added or put in place (bit 7),
    // and whether the places are of doubtful decided bits instead (bit 6: the place's top bits give
    // its kind and confidence); then two bytes for each one's place; the rest is the P file, behind
    // the saved name TEST
    if (size < 1) return 0;
    const size_t unknown = data[0] & 0x0F;
    const bool insert = (data[0] & 0x80) != 0;
    const bool doubtful = (data[0] & 0x40) != 0;
    size_t at = 1;
    std::vector<size_t> places;
    for (size_t k = 0; k < unknown && at + 1 < size; ++k, at += 2) places.push_back(data[at] | (data[at + 1] << 8));
    const std::vector<unsigned char> p(data + at, data + size);
    (void)structure_faults(p);

    std::vector<unsigned char> tape = {57, 42, 56, 57 | 0x80};  // TEST
    tape.insert(tape.end(), p.begin(), p.end());
    std::vector<char> bits;
    for (unsigned char b : tape)
        for (int m = 0x80; m; m >>= 1) bits.push_back((b & m) ? '1' : '0');
    if (doubtful) {
        std::vector<DoubtfulBit> doubts;
        for (size_t place : places)
            doubts.push_back(DoubtfulBit{static_cast<int64_t>((place & 0x3FFF) % (bits.size() + 1)),
                                         static_cast<float>(place >> 14) * 0.2f,
                                         static_cast<DoubtKind>((place >> 14) & 3)});
        std::sort(doubts.begin(), doubts.end(),
                  [](const DoubtfulBit& a, const DoubtfulBit& b) { return a.bit < b.bit; });
        const std::vector<char> before = bits;
        std::vector<size_t> origin;
        const std::vector<BitRepair> repairs = repair_program(bits, 0, &origin, &doubts);
        if (repairs.empty()) {
            ZXFUZZ_CHECK(bits == before);
            return 0;
        }
        // every bit comes from one before it, in order; each repair names what it replaced
        ZXFUZZ_CHECK(origin.size() == bits.size());
        for (size_t i = 0; i < bits.size(); ++i) {
            ZXFUZZ_CHECK(origin[i] < before.size() && (i == 0 || origin[i] >= origin[i - 1]));
            ZXFUZZ_CHECK(bits[i] == '0' || bits[i] == '1' || bits[i] == '?');
        }
        for (size_t k = 0; k < repairs.size(); ++k) {
            const BitRepair& r = repairs[k];
            ZXFUZZ_CHECK(r.bit >= 0 && static_cast<size_t>(r.bit) + static_cast<size_t>(r.count) <= before.size());
            ZXFUZZ_CHECK(k == 0 || repairs[k - 1].bit <= r.bit);
            if (!r.was.empty()) ZXFUZZ_CHECK(std::string(before.begin() + r.bit, before.begin() + r.bit + r.count) == r.was);
            ZXFUZZ_CHECK(r.as.size() <= 3 && !r.rule.empty());
        }
        return 0;
    }
    for (size_t place : places) {
        const size_t i = place % (bits.size() + 1);
        if (insert || i == bits.size())
            bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(i), '?');
        else
            bits[i] = '?';
    }

    const std::vector<char> before = bits;
    std::vector<size_t> origin;
    const std::vector<BitRepair> repairs = repair_program(bits, 0, &origin);
    if (repairs.empty()) {
        ZXFUZZ_CHECK(bits == before);
        return 0;
    }
    ZXFUZZ_CHECK(origin.size() == bits.size());
    // every decoded bit comes through once, in order, as it was
    size_t next = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        ZXFUZZ_CHECK(origin[i] < before.size());
        if (before[origin[i]] == '?') {
            ZXFUZZ_CHECK(bits[i] == '?' || bits[i] == '0' || bits[i] == '1');
            continue;
        }
        ZXFUZZ_CHECK(bits[i] == before[origin[i]]);
        while (next < origin[i]) ZXFUZZ_CHECK(before[next++] == '?');
        ZXFUZZ_CHECK(next == origin[i]);
        ++next;
    }
    while (next < before.size()) ZXFUZZ_CHECK(before[next++] == '?');
    // each repair names an unknown bit and stands for as many as it says
    size_t taken = 0;
    for (const BitRepair& r : repairs) {
        ZXFUZZ_CHECK(r.bit >= 0 && static_cast<size_t>(r.bit) + static_cast<size_t>(r.count) <= before.size());
        for (int32_t k = 0; k < r.count; ++k) ZXFUZZ_CHECK(before[static_cast<size_t>(r.bit) + k] == '?');
        ZXFUZZ_CHECK(r.as.size() <= 3 && !r.rule.empty());
        taken += static_cast<size_t>(r.count);
    }
    size_t left_before = 0, left_after = 0;
    for (char c : before) left_before += c == '?';
    for (char c : bits) left_after += c == '?';
    ZXFUZZ_CHECK(left_after + taken == left_before);
    return 0;
}
