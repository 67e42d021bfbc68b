#include "browser/proxy_regions.h"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "browser/text_util.h"

namespace quorl {
namespace {

struct RegionRow {
  const char* code;
  std::initializer_list<const char*> keywords;
};

// Latin keywords are upper case; the search text is upper-cased to match.
const RegionRow kRegions[] = {
    {"HK", {"🇭🇰", "香港", "HONG KONG", "HONGKONG", "HKG", "HK-", "-HK", "[HK]", "(HK)", " HK "}},
    {"TW", {"🇹🇼", "台湾", "台灣", "台北", "TAIWAN", "TAIPEI", "TPE", "TW-", "-TW", "[TW]", " TW "}},
    {"JP", {"🇯🇵", "日本", "东京", "大阪", "JAPAN", "TOKYO", "OSAKA", "NRT", "KIX", "JP-", "-JP", "[JP]", " JP "}},
    {"SG", {"🇸🇬", "新加坡", "狮城", "SINGAPORE", "SGP", "SIN", "SG-", "-SG", "[SG]", " SG "}},
    {"KR", {"🇰🇷", "韩国", "韓國", "首尔", "KOREA", "SEOUL", "ICN", "KR-", "-KR", "[KR]", " KR "}},
    {"US", {"🇺🇸", "美国", "美國", "洛杉矶", "硅谷", "圣何塞", "西雅图", "纽约", "芝加哥", "达拉斯", "UNITED STATES",
            "USA", "LOS ANGELES", "SAN JOSE", "SEATTLE", "NEW YORK", "LAX", "SJC", "US-", "-US", "[US]", " US "}},
    {"GB", {"🇬🇧", "英国", "英國", "伦敦", "UNITED KINGDOM", "LONDON", "LHR", "UK-", "GB-", "[UK]", "[GB]", " UK ",
            " GB "}},
    {"DE", {"🇩🇪", "德国", "德國", "法兰克福", "GERMANY", "FRANKFURT", "FRA", "DE-", "-DE", "[DE]", " DE "}},
    {"FR", {"🇫🇷", "法国", "法國", "巴黎", "FRANCE", "PARIS", "CDG", "FR-", "-FR", "[FR]", " FR "}},
    {"NL", {"🇳🇱", "荷兰", "荷蘭", "阿姆斯特丹", "NETHERLANDS", "AMSTERDAM", "AMS", "NL-", "-NL", "[NL]", " NL "}},
    {"CA", {"🇨🇦", "加拿大", "多伦多", "温哥华", "CANADA", "TORONTO", "VANCOUVER", "CA-", "-CA", "[CA]", " CA "}},
    {"AU", {"🇦🇺", "澳大利亚", "澳洲", "悉尼", "AUSTRALIA", "SYDNEY", "SYD", "AU-", "-AU", "[AU]", " AU "}},
    {"IN", {"🇮🇳", "印度", "孟买", "INDIA", "MUMBAI", "IN-", "[IN]"}},
    {"RU", {"🇷🇺", "俄罗斯", "莫斯科", "RUSSIA", "MOSCOW", "RU-", "[RU]"}},
    {"TR", {"🇹🇷", "土耳其", "伊斯坦布尔", "TURKEY", "ISTANBUL", "TR-", "[TR]"}},
    {"BR", {"🇧🇷", "巴西", "圣保罗", "BRAZIL", "BR-", "[BR]"}},
    {"MY", {"🇲🇾", "马来西亚", "大马", "吉隆坡", "MALAYSIA", "KUALA LUMPUR", "MY-", "[MY]"}},
    {"TH", {"🇹🇭", "泰国", "曼谷", "THAILAND", "BANGKOK", "TH-", "[TH]"}},
    {"VN", {"🇻🇳", "越南", "胡志明", "VIETNAM", "VN-", "[VN]"}},
    {"PH", {"🇵🇭", "菲律宾", "马尼拉", "PHILIPPINES", "MANILA", "PH-", "[PH]"}},
    {"ID", {"🇮🇩", "印尼", "印度尼西亚", "雅加达", "INDONESIA", "JAKARTA", "ID-", "[ID]"}},
    {"AE", {"🇦🇪", "迪拜", "阿联酋", "DUBAI", "UAE", "AE-", "[AE]"}},
    {"CH", {"🇨🇭", "瑞士", "苏黎世", "SWITZERLAND", "ZURICH", "CH-", "[CH]"}},
};

bool IsUpperAsciiLetter(char c) { return c >= 'A' && c <= 'Z'; }

// A keyword with what matching it needs, worked out once.
struct Keyword {
  std::string_view text;
  bool ascii;        // Latin text; emoji and Chinese keywords are not
  bool guard_front;  // starts with a short run of letters (a code like "SIN")
  bool guard_back;   // ends with one (the "CA" of "-CA")
};

struct CompiledRow {
  const char* code;
  std::vector<Keyword> keywords;
};

// Length of the run of ASCII letters at the front (from_end false) or the back
// of a keyword.
size_t EdgeLetterRun(std::string_view keyword, bool from_end) {
  size_t run = 0;
  if (from_end) {
    while (run < keyword.size() && IsUpperAsciiLetter(keyword[keyword.size() - 1 - run])) ++run;
  } else {
    while (run < keyword.size() && IsUpperAsciiLetter(keyword[run])) ++run;
  }
  return run;
}

const std::vector<CompiledRow>& CompiledRegions() {
  static const auto* rows = [] {
    auto* compiled = new std::vector<CompiledRow>();
    for (const RegionRow& row : kRegions) {
      CompiledRow out{row.code, {}};
      for (const char* text : row.keywords) {
        Keyword k{text, true, false, false};
        for (unsigned char c : k.text) {
          if (c >= 0x80) k.ascii = false;
        }
        const size_t lead = EdgeLetterRun(k.text, false);
        const size_t trail = EdgeLetterRun(k.text, true);
        k.guard_front = lead > 0 && lead <= 3;
        k.guard_back = trail > 0 && trail <= 3;
        out.keywords.push_back(k);
      }
      compiled->push_back(std::move(out));
    }
    return compiled;
  }();
  return *rows;
}

// A keyword whose edge is a short run of letters counts only where that edge
// does not continue into a longer Latin word; every other keyword is a plain
// substring.
bool ContainsKeyword(std::string_view text, const Keyword& keyword) {
  size_t pos = text.find(keyword.text);
  while (pos != std::string_view::npos) {
    const size_t end = pos + keyword.text.size();
    const bool front_ok = !keyword.guard_front || pos == 0 || !IsUpperAsciiLetter(text[pos - 1]);
    const bool back_ok = !keyword.guard_back || end == text.size() || !IsUpperAsciiLetter(text[end]);
    if (front_ok && back_ok) return true;
    pos = text.find(keyword.text, pos + 1);
  }
  return false;
}

}  // namespace

std::string DetectRegion(const std::string& name, const std::string& server) {
  // Upper-casing leaves every non-ASCII byte alone, so the emoji and Chinese
  // keywords that occur in the name also occur in this text.
  std::string search;
  search.reserve(name.size() + server.size() + 3);
  search += ' ';
  search += name;
  search += ' ';
  search += server;
  search += ' ';
  bool has_non_ascii = false;
  for (char& c : search) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (static_cast<unsigned char>(c) >= 0x80) has_non_ascii = true;
  }
  for (const CompiledRow& row : CompiledRegions()) {
    for (const Keyword& keyword : row.keywords) {
      if (!keyword.ascii && !has_non_ascii) continue;
      if (ContainsKeyword(search, keyword)) return row.code;
    }
  }
  return std::string();
}

std::string RegionFlag(const std::string& code) {
  if (code.size() == 2) {
    std::string flag;
    for (char c : code) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!IsUpperAsciiLetter(c)) return "🌐";
      // Regional indicator U+1F1E6 + (letter - 'A'): F0 9F 87 A6..BF.
      const unsigned value = 0x1F1E6u + static_cast<unsigned>(c - 'A');
      flag += static_cast<char>(0xF0 | (value >> 18));
      flag += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      flag += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      flag += static_cast<char>(0x80 | (value & 0x3F));
    }
    return flag;
  }
  return "🌐";
}

std::string StripEmoji(const std::string& name) {
  std::string kept;
  kept.reserve(name.size());
  const size_t n = name.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = name[i];
    if (c == 0xF0 && i + 3 < n && static_cast<unsigned char>(name[i + 1]) >= 0x9F) {
      i += 4;  // U+1F000..U+3FFFF: pictographs, flags, emoji
      continue;
    }
    if (i + 2 < n) {
      const unsigned char c1 = name[i + 1];
      const unsigned char c2 = name[i + 2];
      if (c == 0xE2 && c1 >= 0x98 && c1 <= 0x9E) {
        i += 3;  // U+2600..U+27BF: symbols and dingbats
        continue;
      }
      if ((c == 0xEF && c1 == 0xB8 && c2 == 0x8F) || (c == 0xE2 && c1 == 0x80 && c2 == 0x8D)) {
        i += 3;  // variation selector 16, zero-width joiner
        continue;
      }
    }
    kept += static_cast<char>(c);
    ++i;
  }
  kept = TrimWhitespace(kept);
  return kept.empty() ? name : kept;
}

}  // namespace quorl
