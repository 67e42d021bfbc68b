/*
 * Turns a key and a JSON value into one change of the model's settings. StoreSetting looks the key
 * up in two tables of member pointers, first strings, then booleans, and after them tries three
 * keys with branches of their own, whose values are reshaped or touch a second member. Each path
 * finishes its tests before its first write, so a refusal leaves the settings as they were. The
 * effect that comes back is taken from the string row or fixed in the branch, and acting on it is
 * left to the caller.
 */
#include "browser/settings_keys.h"

#include <algorithm>
#include <vector>

#include "browser/i18n.h"
#include "browser/locale_tags.h"
#include "browser/search_engines.h"

namespace quorl {
namespace {

// Counts the elements as sent, repeats included. A list of eleven is refused whole, not cut to
// ten.
constexpr size_t kMaxWebLanguages = 10;
// In bytes, as std::string::size counts them.
constexpr size_t kMaxTranslateTarget = 12;
// The languages whose pages are always translated: a list a person keeps by
// hand, bounded so a page cannot grow workspace.json without end.
constexpr size_t kMaxTranslateAlways = 32;

// Compares exact contents, case included: "Dark" does not pass for "dark".
bool OneOf(const std::string& text, std::initializer_list<const char*> allowed) {
  for (const char* item : allowed) {
    if (text == item) return true;
  }
  return false;
}

// Reads the engine list at each call, so an engine added there becomes a valid setting without a
// change here.
bool IsEngineId(const std::string& id) {
  for (const SearchEngine& engine : SearchEngines()) {
    if (id == engine.id) return true;
  }
  return false;
}

// The string settings: key, member, rule, effect.
struct StringSetting {
  const char* key;
  // A pointer to member lets one assignment in StoreSetting serve each row, so a new string
  // setting needs only a new row.
  std::string Settings::*member;
  // Receives the model as it is before the write, because some rules depend on other state:
  // externalOpen on the known spaces and accounts, searchEngine on the stored custom URL. It is a
  // plain function pointer, so a rule's lambda cannot capture anything.
  bool (*accepts)(const Workspace& model, const std::string& value);
  SettingEffect effect;
};

const StringSetting kStringSettings[] = {
    {"theme", &Settings::theme,
     [](const Workspace&, const std::string& v) {
       return OneOf(v, {"plain", "mist", "matcha", "sakura", "dusk", "graphite"});
     },
     SettingEffect::kNone},
    {"wallpaper", &Settings::wallpaper,
     [](const Workspace&, const std::string& v) {
       return OneOf(v, {"theme", "none", "aurora", "dawn", "forest", "ocean", "night"});
     },
     SettingEffect::kNone},
    {"appearance", &Settings::appearance,
     [](const Workspace&, const std::string& v) { return OneOf(v, {"system", "light", "dark"}); },
     SettingEffect::kAppearance},
    {"webDark", &Settings::web_dark, [](const Workspace&, const std::string& v) { return OneOf(v, {"auto", "off"}); },
     SettingEffect::kWebDark},
    {"startup", &Settings::startup,
     [](const Workspace&, const std::string& v) { return OneOf(v, {"restore", "newtab"}); }, SettingEffect::kNone},
    {"uiLanguage", &Settings::ui_language,
     [](const Workspace&, const std::string& v) { return v == "system" || I18n::IsAvailableLanguage(v); },
     SettingEffect::kLocale},
    {"region", &Settings::region,
     [](const Workspace&, const std::string& v) { return v == "system" || IsRegionCode(v); },
     SettingEffect::kLocale},
    {"externalOpen", &Settings::external_open,
     [](const Workspace& model, const std::string& v) {
       // Besides the two fixed words, the value must be an id that the model knows at the moment
       // of the change.
       return v == "current" || v == "ask" || model.IsSpaceOrAccountId(v);
     },
     SettingEffect::kNone},
    {"translateTo", &Settings::translate_to,
     [](const Workspace&, const std::string& v) { return !v.empty() && v.size() <= kMaxTranslateTarget; },
     SettingEffect::kNone},
    {"searchEngine", &Settings::search_engine,
     [](const Workspace& model, const std::string& v) {
       // "custom" passes only once a custom URL is stored. This is the way back to that URL after
       // another engine was chosen; storing a new URL selects "custom" by itself.
       return IsEngineId(v) || (v == "custom" && !model.settings.custom_search_url.empty());
     },
     SettingEffect::kNone},
};

// Has no rule and no effect: the JSON type is the whole test, and StoreSetting answers kNone for
// these rows.
struct BoolSetting {
  const char* key;
  bool Settings::*member;
};

const BoolSetting kBoolSettings[] = {
    {"spaceTint", &Settings::space_tint},           {"showShortcuts", &Settings::show_shortcuts},
    {"askDownload", &Settings::ask_download},       {"translateOffer", &Settings::translate_offer},
    {"autoUpdateCheck", &Settings::auto_update_check},
};

}  // namespace

std::optional<SettingEffect> StoreSetting(Workspace& model, const std::string& key, const json& value) {
  Settings& settings = model.settings;
  for (const StringSetting& setting : kStringSettings) {
    if (key != setting.key) continue;
    // The type test must come first, since get<std::string>() throws on a value of another type.
    if (!value.is_string() || !setting.accepts(model, value.get<std::string>())) return std::nullopt;
    settings.*setting.member = value.get<std::string>();
    return setting.effect;
  }
  for (const BoolSetting& setting : kBoolSettings) {
    if (key != setting.key) continue;
    // Only JSON true and false pass; the numbers 0 and 1 are refused.
    if (!value.is_boolean()) return std::nullopt;
    settings.*setting.member = value.get<bool>();
    return SettingEffect::kNone;
  }
  if (key == "customSearchUrl") {
    if (!value.is_string()) return std::nullopt;
    const std::string url = value.get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is case-sensitive and covers "https" too.
    if (url.find("%s") == std::string::npos || url.rfind("http", 0) != 0) return std::nullopt;
    settings.custom_search_url = url;
    // Written without going through the searchEngine rule, which would pass now: a URL that holds
    // "%s" is not empty.
    settings.search_engine = "custom";
    return SettingEffect::kNone;
  }
  if (key == "webLanguages") {
    if (!value.is_array() || value.size() > kMaxWebLanguages) return std::nullopt;
    // Gathered in a local list, so a bad third element does not leave the first two stored. An
    // empty array passes and clears the setting.
    std::vector<std::string> tags;
    for (const json& element : value) {
      if (!element.is_string()) return std::nullopt;
      std::string tag = NormalizeLocaleTag(element.get<std::string>());
      if (tag.empty()) return std::nullopt;
      tags.push_back(std::move(tag));
    }
    settings.web_languages = std::move(tags);
    return SettingEffect::kLocale;
  }
  if (key == "translateAlways") {
    // The limit applies before repeats are dropped: 33 copies of one tag are refused, though they
    // would shrink to one entry.
    if (!value.is_array() || value.size() > kMaxTranslateAlways) return std::nullopt;
    std::vector<std::string> tags;
    for (const json& element : value) {
      if (!element.is_string()) return std::nullopt;
      std::string tag = NormalizeLocaleTag(element.get<std::string>());
      if (tag.empty()) return std::nullopt;
      // A language listed twice is one entry.
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    }
    settings.translate_always = std::move(tags);
    return SettingEffect::kNone;
  }
  return std::nullopt;
}

}  // namespace quorl
