/*
 * Brings locale tags to one spelling and derives everything else from that. Normalising checks and
 * recases each subtag; the candidate list then widens a tag step by step, and the UI choice, the
 * web language list and the UI language code are all read from such candidates or from the
 * normalised tag. An empty string marks an unusable tag throughout, and callers here skip it or
 * fall back to English.
 */
#include "browser/locale_tags.h"

#include <algorithm>

#include "platform/strings.h"

namespace quorl {
namespace {

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(unsigned char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string CutEncoding(const std::string& tag) { return tag.substr(0, tag.find_first_of(".@")); }

// A separator at the very end adds no empty part, so "en-" gives just "en"; one in the middle or
// at the start does.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      if (start < text.size()) parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

void AddUnique(std::vector<std::string>& list, const std::string& tag) {
  if (!tag.empty() && std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(tag);
}

}  // namespace

std::string NormalizeLocaleTag(const std::string& tag) {
  if (tag.empty() || tag.size() > 80) return "";
  std::string text = CutEncoding(tag);
  std::replace(text.begin(), text.end(), '_', '-');
  if (text.empty() || text[0] == '-' || text.find("--") != std::string::npos) return "";
  // The encoding is cut by now, so "C.UTF-8" is caught here as well.
  if (text == "C" || text == "POSIX") return "en-US";
  const std::vector<std::string> subtags = Split(text, '-');
  if (subtags.empty()) return "";
  const std::string& primary = subtags[0];
  if (primary.size() < 2 || primary.size() > 3) return "";
  std::string result;
  for (char c : primary) {
    if (!IsAlpha(c)) return "";
    result += platform::ToLowerAscii(c);
  }
  for (size_t i = 1; i < subtags.size(); ++i) {
    std::string sub = subtags[i];
    if (sub.empty() || sub.size() > 8) return "";
    bool all_letters = true;
    for (char c : sub) {
      if (!IsAlnum(c)) return "";
      if (!IsAlpha(c)) all_letters = false;
    }
    // A single character opens an extension or private-use part, which is dropped with all that
    // follows: "en-US-u-ca-buddhist" gives "en-US".
    if (sub.size() == 1) break;
    // Lower-casing first lets length alone decide the case: "HANT" becomes "Hant", "us" becomes
    // "US", and "1996" stays.
    sub = platform::ToLowerAscii(sub);
    if (sub.size() == 2 && all_letters) {
      for (char& c : sub) c = Upper(c);
    } else if (sub.size() == 4 && all_letters) {
      sub[0] = Upper(sub[0]);
    }
    result += "-" + sub;
  }
  return result;
}

bool IsRegionCode(const std::string& text) {
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

std::string RegionFromLocaleTag(const std::string& tag) {
  const std::string cut = CutEncoding(tag);
  // Checked before normalising, which would turn "C" into "en-US" and report a US region nobody
  // chose.
  if (cut == "C" || cut == "POSIX") return "";
  const std::vector<std::string> subtags = Split(NormalizeLocaleTag(tag), '-');
  for (size_t i = 1; i < subtags.size(); ++i) {
    if (IsRegionCode(subtags[i])) return subtags[i];
  }
  return "";
}

std::vector<std::string> LocaleCandidates(const std::string& tag) {
  std::vector<std::string> list;
  std::string n = NormalizeLocaleTag(tag);
  if (n.empty()) return list;
  AddUnique(list, n);
  if (n.substr(0, n.find('-')) == "zh") {
    const std::string region = RegionFromLocaleTag(n);
    // An explicit script outranks the region: "zh-Hans-HK" stays simplified, while "zh-HK" counts
    // as traditional.
    const bool hant = n.find("-Hant") != std::string::npos ||
                      (n.find("-Hans") == std::string::npos && (region == "TW" || region == "HK" || region == "MO"));
    const std::string script = hant ? "zh-Hant" : "zh-Hans";
    if (!region.empty()) AddUnique(list, script + "-" + region);
    AddUnique(list, script);
    // "zh-TW" gives zh-TW, zh-Hant-TW, zh-Hant. A bare "zh" is not added as a fallback, since it
    // does not say which script.
    return list;
  }
  // Drops one subtag from the end per round: "sr-Latn-RS" gives sr-Latn-RS, sr-Latn, sr.
  for (size_t dash = n.rfind('-'); dash != std::string::npos; dash = n.rfind('-')) {
    n = n.substr(0, dash);
    AddUnique(list, n);
  }
  return list;
}

std::string PickUiLocale(const std::vector<std::string>& requested, const std::vector<std::string>& available) {
  // The user's order outranks exactness: every fallback of the first tag is tried before the
  // second tag. The comparison is exact, so `available` must use the normalised spelling.
  for (const std::string& tag : requested) {
    for (const std::string& candidate : LocaleCandidates(tag)) {
      if (std::find(available.begin(), available.end(), candidate) != available.end()) return candidate;
    }
  }
  return "en";
}

std::vector<std::string> ExpandWebLanguages(const std::vector<std::string>& tags) {
  std::vector<std::string> list;
  for (const std::string& tag : tags) {
    for (const std::string& candidate : LocaleCandidates(tag)) AddUnique(list, candidate);
    // One tag can add several candidates and carry the list past 10, hence the resize below.
    if (list.size() >= 10) break;
  }
  if (list.empty()) list = {"en-US", "en"};
  if (list.size() > 10) list.resize(10);
  return list;
}

std::string UiLanguageCode(const std::string& tag) {
  const std::string n = NormalizeLocaleTag(tag);
  if (n.empty()) return "en";
  // The last candidate for Chinese is the script form, so "zh-TW" gives "zh-Hant".
  if (n.compare(0, 2, "zh") == 0) return LocaleCandidates(n).back();
  return n.substr(0, n.find('-'));
}

std::string JoinComma(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

}  // namespace quorl
