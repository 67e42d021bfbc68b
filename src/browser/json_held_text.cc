#include "browser/json_held_text.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "browser/text_util.h"

namespace quorl {
namespace {

using Clock = std::chrono::steady_clock;

// An answer is written within the server's wait for it (35 s); one never
// written lets go of its text after this.
constexpr auto kHeldFor = std::chrono::minutes(3);

// Whether text[at] is the 'n' of an escape "\n" (an odd run of backslashes
// before it), not a backslash written as "\\" followed by a letter n.
bool IsNewlineEscape(std::string_view text, size_t at) {
  if (text[at] != 'n') return false;
  size_t slashes = 0;
  while (slashes < at && text[at - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 1;
}

// The indentation of the line that holds position `at` of a string's
// content written with two-space indentation: the spaces after the last
// "\n" escape before it.
size_t IndentBefore(std::string_view text, size_t at) {
  size_t line = at;
  while (line > 1 && !IsNewlineEscape(text, line - 1)) --line;
  if (line <= 1) return 0;
  size_t spaces = 0;
  while (line + spaces < at && text[line + spaces] == ' ') ++spaces;
  return spaces;
}

void AppendEscaped(std::string& out, char c) {
  if (c == '"' || c == '\\') out += '\\';
  out += c;
}

void AppendNewline(std::string& out, size_t indent) {
  out += "\\n";
  out.append(indent, ' ');
}

// `compact` written with two-space indentation, as JsonDump(value, 2) does,
// each line after the first indented by `base` more, and the whole escaped
// as the content of a JSON string.
void AppendIndentedAsStringContent(std::string& out, std::string_view compact, size_t base) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (inString) {
      AppendEscaped(out, c);
      if (c == '\\' && i + 1 < compact.size()) {
        AppendEscaped(out, compact[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        AppendEscaped(out, c);
        break;
      case '{':
      case '[': {
        const char closer = c == '{' ? '}' : ']';
        out += c;
        if (i + 1 < compact.size() && compact[i + 1] == closer) {
          out += closer;
          ++i;
          break;
        }
        ++depth;
        AppendNewline(out, base + 2 * depth);
        break;
      }
      case '}':
      case ']':
        if (depth > 0) --depth;
        AppendNewline(out, base + 2 * depth);
        out += c;
        break;
      case ',':
        out += ',';
        AppendNewline(out, base + 2 * depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

HeldJsonTexts::HeldJsonTexts() : prefix_("ombrix-held-" + SecureRandomHex(16) + "-") {}

std::string HeldJsonTexts::Hold(std::shared_ptr<const std::string> compact) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  for (auto it = held_.begin(); it != held_.end();) {
    it = now - it->second.since > kHeldFor ? held_.erase(it) : std::next(it);
  }
  const uint64_t id = ++last_;
  held_.emplace(id, Held{std::move(compact), now});
  return prefix_ + std::to_string(id);
}

std::string HeldJsonTexts::Splice(std::string text) {
  const std::string& prefix = prefix_;
  size_t at = text.find(prefix);
  if (at == std::string::npos) return text;
  std::string out;
  size_t copied = 0;
  std::set<uint64_t> spliced;
  for (; at != std::string::npos; at = text.find(prefix, at + 1)) {
    size_t end = at + prefix.size();
    uint64_t id = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') id = id * 10 + (text[end++] - '0');
    // A string value of the document itself: `"marker"` after ':', ',' or '['.
    const bool plain = at >= 2 && text[at - 1] == '"' && (text[at - 2] == ':' || text[at - 2] == ',' ||
                                                           text[at - 2] == '[') &&
                       end < text.size() && text[end] == '"';
    // A string value inside indented JSON that is itself string content:
    // `\"marker\"` after a space (": " or the indentation).
    const bool inner = at >= 3 && text.compare(at - 3, 3, " \\\"") == 0 && text.compare(end, 2, "\\\"") == 0;
    if (!plain && !inner) continue;
    std::shared_ptr<const std::string> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = held_.find(id);
      if (found != held_.end()) held = found->second.text;
    }
    if (!held) continue;
    if (out.empty()) out.reserve(text.size() + held->size() * 2);
    const size_t from = plain ? at - 1 : at - 2;
    out.append(text, copied, from - copied);
    if (plain) {
      out += *held;
      copied = end + 1;
    } else {
      AppendIndentedAsStringContent(out, *held, IndentBefore(text, at - 2));
      copied = end + 2;
    }
    spliced.insert(id);
  }
  if (spliced.empty()) return text;
  out.append(text, copied, std::string::npos);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const uint64_t id : spliced) held_.erase(id);
  return out;
}

json HeldJsonTexts::Resolve(const json& value) {
  std::optional<json> resolved = ParseJson(Splice(JsonDump(value)));
  return resolved ? std::move(*resolved) : value;
}

}  // namespace quorl
