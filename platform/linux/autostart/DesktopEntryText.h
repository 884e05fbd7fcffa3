// The byte-level reading of an entry file's text: where lines and keys end, and whether the bytes
// are UTF-8 without NUL. This runs over every byte of every entry of every query, so a line is
// looked at sixteen bytes at a time, and checked on the way rather than in passes of its own.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::host::entrytext {

// The length of the UTF-8 sequence whose lead byte is at `at` (before `end`), or 0 when it is not
// well formed: a stray continuation byte, a cut-off sequence, an overlong form, a surrogate or a
// code point past U+10FFFF. An ASCII byte is a sequence of one.
inline std::size_t utf8SequenceAt(const char* at, const char* end)
{
    const auto lead = static_cast<unsigned char>(*at);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - at) < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(at[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

inline bool isKeyCharacter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    const unsigned char lower = byte | 0x20;
    return (lower >= 'a' && lower <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
}

#if defined(__SSE2__)
// Sixteen bytes at a time: one bit a byte, the lowest for the first.
struct Chunk {
    explicit Chunk(const char* at) : bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))) {}

    unsigned newlines() const { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))); }
    unsigned backslashes() const { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))); }
    // NUL, or over 0x7F.
    unsigned odd() const
    {
        return unsigned(_mm_movemask_epi8(bytes) | _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    }
    // Not a character of a key's name (A-Z a-z 0-9 -). Letters, once lower case, and digits are
    // moved to the bottom of the signed range, where one signed comparison tells each range.
    unsigned nonKey() const
    {
        const __m128i letter = _mm_cmplt_epi8(
            _mm_add_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
            _mm_set1_epi8(static_cast<char>(0x80 + 26)));
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                             _mm_set1_epi8(static_cast<char>(0x80 + 10)));
        const __m128i key = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
        return ~unsigned(_mm_movemask_epi8(key)) & 0xFFFF;
    }

    __m128i bytes;
};
#endif

// The first byte at or after `at` that is no key character, or `end`.
inline const char* keyEnd(const char* at, const char* end)
{
#if defined(__SSE2__)
    for (; end - at >= 16; at += 16)
        if (const unsigned stop = Chunk(at).nonKey())
            return at + std::countr_zero(stop);
#endif
    while (at < end && isKeyCharacter(*at))
        ++at;
    return at;
}

// Where a line ends, and whether a backslash comes before that.
struct LineEnd {
    const char* at;  // the first '\n', or the text's end; null for a NUL or malformed UTF-8 first
    bool backslash;
};

// The line from `at`: a desktop entry holds no NUL byte and no malformed UTF-8 sequence.
[[gnu::always_inline]] inline LineEnd lineEnd(const char* at, const char* end)
{
    unsigned backslashes = 0;  // not 0 once one was seen
    for (;;) {
#if defined(__SSE2__)
        for (; end - at >= 16; at += 16) {
            const Chunk chunk(at);
            // An odd byte is checked below, one byte at a time.
            if (const unsigned stops = chunk.newlines() | chunk.odd()) {
                const int before = std::countr_zero(stops);
                backslashes |= chunk.backslashes() & ((1u << before) - 1);
                at += before;
                if (*at == '\n')
                    return {at, backslashes != 0};
                break;
            }
            backslashes |= chunk.backslashes();
        }
#endif
        for (; at < end && *at != '\n' && *at != '\0' && static_cast<unsigned char>(*at) < 0x80; ++at)
            backslashes |= *at == '\\';
        if (at == end || *at == '\n')
            return {at, backslashes != 0};
        if (*at == '\0')
            return {nullptr, false};
        // A run of characters past ASCII (a word of a translation), one sequence after another.
        do {
            const std::size_t length = utf8SequenceAt(at, end);
            if (length == 0)
                return {nullptr, false};
            at += length;
        } while (at < end && static_cast<unsigned char>(*at) > 0x7F);
    }
}

}  // namespace platform::host::entrytext
