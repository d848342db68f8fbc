// Word-parallel views of war values: 64 samples at a time as a bit mask of
// their signal samples (any non-zero value), shared by the gap fill and the
// classifier's walk.
#ifndef ZX81_TAPEREADER_SIGNAL_MASK_H
#define ZX81_TAPEREADER_SIGNAL_MASK_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapereader {

// Samples per mask.
constexpr uint32_t mask_bits = 64;

// returns the 8 bytes at p as a word whose lowest byte is p[0].
inline uint64_t load_word(const unsigned char* p) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// stores w at p, its lowest byte at p[0].
inline void store_word(unsigned char* p, uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    memcpy(p, &w, sizeof w);
}

// returns a mask with bit j set when p[j] is non-zero, for j from 0 to 63.
inline uint64_t signal_mask(const unsigned char* p) {
    uint64_t m = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i* at = reinterpret_cast<const __m128i*>(p);
    // the four lanes written out: a loop here is not unrolled at -O2
    const uint64_t z0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at), zero)));
    const uint64_t z1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at + 1), zero)));
    const uint64_t z2 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at + 2), zero)));
    const uint64_t z3 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at + 3), zero)));
    m = ~(z0 | (z1 << 16) | (z2 << 32) | (z3 << 48));
#else
    constexpr uint64_t high_bits = 0x8080808080808080ull;
    for (uint32_t k = 0; k < mask_bits / 8; ++k) {
        const uint64_t w = load_word(p + 8 * k);
        // the high bit of every non-zero byte, then those 8 bits gathered into one byte
        const uint64_t nonzero = (((w & ~high_bits) + ~high_bits) | w) & high_bits;
        m |= (((nonzero >> 7) * 0x0102040810204080ull) >> 56) << (8 * k);
    }
#endif
    return m;
}

// returns a mask with bit j set when p[j] is non-zero, for j below n (at most 64).
inline uint64_t signal_mask_part(const unsigned char* p, uint32_t n) {
    if (n == mask_bits) return signal_mask(p);
    uint64_t m = 0;
    for (uint32_t j = 0; j < n; ++j)
        if (p[j] != 0) m |= 1ull << j;
    return m;
}

}  // namespace tapereader

#endif
