/*
 * Turns untrusted page text into one bounded line by walking it one UTF-8 sequence at a time.
 * DecodeAt classifies the bytes at a position, BreaksLine picks the code points to blank out, and
 * AgentLine copies, replaces or stops, moving on by the decoded length, which is at least one, so
 * the walk ends.
 */
#include "browser/mcp_agent_text.h"

#include <algorithm>
#include <cstdint>

namespace quorl {
namespace {

// The code point of the UTF-8 sequence at `at` and its length; U+FFFD and
// one byte for a sequence that is not well-formed.
struct Decoded {
  uint32_t code;
  size_t length;
};

Decoded DecodeAt(const std::string& text, size_t at) {
  // Reads past the end give 0, which is no continuation byte, so a sequence cut off by the end of
  // the text falls through to the invalid case.
  const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  const auto tail = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  const unsigned lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF && tail(byte(1))) return {((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu), 2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = byte(1);
    // The second byte is narrowed after E0 to refuse overlong forms and after ED to refuse
    // surrogates.
    const bool ok = lead == 0xE0 ? second >= 0xA0 && second <= 0xBF
                    : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                   : tail(second);
    // E2 80 A6 gives (2 << 12) | (0 << 6) | 0x26 = U+2026.
    if (ok && tail(byte(2))) return {((lead & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (byte(2) & 0x3Fu), 3};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = byte(1);
    const bool ok = lead == 0xF0 ? second >= 0x90 && second <= 0xBF
                    : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                   : tail(second);
    if (ok && tail(byte(2)) && tail(byte(3))) {
      return {((lead & 0x07u) << 18) | ((second & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu), 4};
    }
  }
  return {0xFFFD, 1};
}

bool BreaksLine(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

}  // namespace

std::string AgentLine(const std::string& text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit * 4));
  size_t kept = 0;
  bool cut = false;
  for (size_t at = 0; at < text.size();) {
    const Decoded decoded = DecodeAt(text, at);
    // Tested with a further character in hand, so text of exactly `limit` characters gets no mark:
    // at limit 3, "abc" stays whole and "abcd" becomes "abc… [cut]".
    if (kept == limit) {
      cut = true;
      break;
    }
    ++kept;
    if (BreaksLine(decoded.code)) {
      out += ' ';
    } else if (decoded.code == 0xFFFD && decoded.length == 1) {
      // One bad byte grows to three here; a genuine U+FFFD has length 3 and is copied below.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, at, decoded.length);
    }
    at += decoded.length;
  }
  if (cut) out += "\xE2\x80\xA6 [cut]";
  return out;
}

}  // namespace quorl
