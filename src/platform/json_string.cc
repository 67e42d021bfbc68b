#include "platform/json_string.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes at the
// start of `text`, or 0: no overlong forms, no surrogates, nothing above
// U+10FFFF (what the library writes unreplaced).
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const auto tail = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  const unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = byte(1);
    const bool ok = lead == 0xE0 ? second >= 0xA0 && second <= 0xBF
                    : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                   : tail(second);
    return ok && tail(byte(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = byte(1);
    const bool ok = lead == 0xF0 ? second >= 0x90 && second <= 0xBF
                    : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                   : tail(second);
    return ok && tail(byte(2)) && tail(byte(3)) ? 4 : 0;
  }
  return 0;
}

// How the library writes each byte of well-formed text: `length` bytes,
// the first `first` and the second `second` (a two-character escape such as
// \n); length 0 marks a control character written as \u00xx.
struct ByteOut {
  char first;
  char second;
  uint8_t length;
};
constexpr std::array<ByteOut, 256> kBytes = [] {
  std::array<ByteOut, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = {static_cast<char>(c), 0, static_cast<uint8_t>(c < 0x20 ? 0 : 1)};
  const auto escape = [&table](char c, char letter) { table[static_cast<unsigned char>(c)] = {'\\', letter, 2}; };
  escape('"', '"');
  escape('\\', '\\');
  escape('\b', 'b');
  escape('\f', 'f');
  escape('\n', 'n');
  escape('\r', 'r');
  escape('\t', 't');
  return table;
}();
constexpr size_t kUnicodeEscapeLength = 6;  // \u00xx

// Writes byte `c` as the library does; returns the end of what it wrote.
// May write one byte past that end.
inline char* WriteByte(char* to, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const ByteOut& how = kBytes[c];
  if (how.length == 0) {
    std::copy_n("\\u00", 4, to);
    to[4] = kHex[c >> 4];
    to[5] = kHex[c & 0xF];
    return to + kUnicodeEscapeLength;
  }
  to[0] = how.first;
  to[1] = how.second;
  return to + how.length;
}

#if defined(__SSE2__)
// Sixteen bytes at a time: JSON text (a state document) has a quote every
// few bytes, and text without any is copied a block at once.
constexpr size_t kBlock = 16;

__m128i LoadBlock(const char* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }

// Bit i set when byte i of `block` is escaped: a quote, a backslash, or
// below 0x20 (compared signed after flipping the top bit).
unsigned EscapedBytes(__m128i block) {
  const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmplt_epi8(_mm_xor_si128(block, _mm_set1_epi8(static_cast<char>(0x80))),
                                         _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
#else
constexpr size_t kBlock = 0;
#endif

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // First the size, and whether every sequence of UTF-8 is well formed;
  // then the text is written in one pass.
  const char* const from = text.data();
  const size_t size = text.size();
  size_t length = 0;
  unsigned high = 0;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + kBlock <= size; i += kBlock) {
    const __m128i block = LoadBlock(from + i);
    high |= static_cast<unsigned>(_mm_movemask_epi8(block));
    length += kBlock;
    for (unsigned escaped = EscapedBytes(block); escaped; escaped &= escaped - 1) {
      const ByteOut& how = kBytes[static_cast<unsigned char>(from[i + __builtin_ctz(escaped)])];
      length += how.length == 0 ? kUnicodeEscapeLength - 1 : how.length - 1;
    }
  }
#endif
  for (; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(from[i]);
    length += kBytes[c].length == 0 ? kUnicodeEscapeLength : kBytes[c].length;
    high |= c & 0x80u;
  }
  for (i = 0; high && i < size;) {
    if (static_cast<unsigned char>(from[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t sequence = Utf8SequenceLength(text.substr(i));
    if (sequence == 0) {
      // Which bytes the library replaces, and by how many U+FFFD, is its
      // own rule: the whole string is left to it.
      out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    i += sequence;
  }
  const size_t start = out.size();
  // Room to spare: a block is stored whole, a byte writes two.
  out.resize(start + length + 2 + kBlock + 1);
  char* to = out.data() + start;
  *to++ = '"';
  i = 0;
#if defined(__SSE2__)
  while (i + kBlock <= size) {
    const __m128i block = LoadBlock(from + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
    const unsigned escaped = EscapedBytes(block);
    if (escaped == 0) {
      to += kBlock;
      i += kBlock;
      continue;
    }
    const unsigned afterFirst = escaped & (escaped - 1);
    if (afterFirst & (afterFirst - 1)) {
      // Three escapes or more (text escaped once already): byte by byte.
      for (const size_t end = i + kBlock; i < end; ++i) to = WriteByte(to, static_cast<unsigned char>(from[i]));
      continue;
    }
    const int plain = __builtin_ctz(escaped);
    to = WriteByte(to + plain, static_cast<unsigned char>(from[i + plain]));
    i += plain + 1;
  }
#endif
  for (; i < size; ++i) to = WriteByte(to, static_cast<unsigned char>(from[i]));
  *to = '"';
  out.resize(start + length + 2);
}

}  // namespace platform
