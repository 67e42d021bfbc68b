/*
 * Works out the interface language, region and formats from settings and system locale, then
 * merges the locale files into one shared JSON state. Rebuild first computes the chosen values
 * without the lock and dumps them as a signature; if that equals the stored one, it stops before
 * reading any message file. Otherwise it layers messages and the regional profile, general to
 * specific, and replaces the state. The accessors lock the same mutex and return copies, so no
 * reference into the state outlives the lock. The mutex is not recursive: code holding it must not
 * call a function that locks it.
 */
#include "browser/i18n.h"

#include <algorithm>
#include <mutex>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "browser/locale_tags.h"

namespace quorl {
namespace {

// The state, manifest and signature belong together and are changed only under the mutex, by
// Rebuild and ResetForTesting.
struct Module {
  std::mutex mutex;
  json state;     // null until the first rebuild
  json manifest;  // the manifest of the last rebuild that built a state
  std::string signature;
};

// Never deleted, so no destructor runs at exit while another thread may still be reading; the
// language makes the first initialisation thread-safe.
Module& GetModule() {
  static Module* module = new Module();  // lives until the process ends
  return *module;
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The "inherits" of the last manifest entry whose id is exactly `id`.
std::string InheritsOf(const json& manifest, const std::string& id) {
  std::string inherits;
  for (const json& entry : JsonGetArray(manifest, "languages")) {
    // There is no early exit because a later entry with the same id replaces the earlier result,
    // even with an empty one.
    if (JsonGetString(entry, "id", "") == id) inherits = JsonGetString(entry, "inherits", "");
  }
  return inherits;
}

// The tag, then what it inherits from, and so on; each id once, stopping at
// an id that is not in normalised form.
std::vector<std::string> InheritanceChain(const json& manifest, const std::string& tag) {
  std::vector<std::string> chain;
  std::string current = tag;
  // The Contains test ends cycles: if a inherits b and b inherits a, the chain is a, b. Each id
  // kept here becomes a file name in Rebuild.
  while (!current.empty() && NormalizeLocaleTag(current) == current && !Contains(chain, current)) {
    chain.push_back(current);
    current = InheritsOf(manifest, current);
  }
  return chain;
}

json ArrayOrEmpty(const json& object, const char* key) {
  const json& value = JsonGetArray(object, key);
  return value.is_array() ? value : json::array();
}

}  // namespace

bool I18n::Rebuild(const Settings& settings) { return Rebuild(settings, DetectSystemLocale()); }

bool I18n::Rebuild(const Settings& settings, const SystemLocaleInfo& system) {
  const json manifest = LoadLocaleFile("manifest.json");
  const std::vector<std::string> available = LanguageIds(manifest);

  // "system" brings in the whole system list in its order; a chosen language is the only input.
  const std::vector<std::string> inputs =
      settings.ui_language == "system" ? system.languages : std::vector<std::string>{settings.ui_language};
  std::vector<std::string> requested;
  const json& aliases = JsonGetObject(manifest, "aliases");
  for (const std::string& input : inputs) {
    for (const std::string& candidate : LocaleCandidates(input)) {
      requested.push_back(candidate);
      const std::string alias = JsonGetString(aliases, candidate.c_str(), "");
      // An alias goes right behind its candidate, so it ranks ahead of the user's next language.
      if (!alias.empty()) requested.push_back(alias);
    }
  }
  const std::string language = PickUiLocale(requested, available);

  const bool system_region = settings.region == "system";
  const std::string region = system_region ? system.region : settings.region;
  std::string format_locale;
  if (system_region) {
    format_locale = system.locale;
  } else {
    // Keeps only the part before the first hyphen and adds the chosen region: "pt-BR" with region
    // "DE" gives "pt-DE". Without a hyphen, find returns npos and substr keeps the whole tag.
    format_locale = language.substr(0, language.find('-')) + "-" + region;
  }
  // Only the system branch can leave this empty, as the other one adds at least a hyphen.
  if (format_locale.empty()) format_locale = language;
  // The system's hour cycle is used only along with the system's region; for a chosen region it
  // stays empty.
  const std::string hour_cycle = system_region ? system.hourCycle : "";
  const std::vector<std::string> web_languages =
      ExpandWebLanguages(settings.web_languages.empty() ? system.languages : settings.web_languages);

  json state = {
      {"formatLocale", format_locale},     {"hourCycle", hour_cycle},
      {"language", language},              {"region", region},
      {"systemLanguages", system.languages}, {"systemRegion", system.region},
      {"webLanguages", web_languages},
  };
  // Must be dumped before the profile, lists and messages join the state below, so that it covers
  // only the chosen values and the system's languages and region.
  const std::string signature = JsonDump(state);

  Module& module = GetModule();
  // Held until the new state is in place, so readers wait during the file reads below and never
  // see half a state. The helpers called from here on take no lock themselves.
  std::lock_guard<std::mutex> lock(module.mutex);
  if (signature == module.signature && module.state.is_object() && !module.state.empty()) return false;

  // Stored only when a state is built, so IsAvailableLanguage answers from the manifest that the
  // current state came from.
  module.manifest = manifest;
  // English lies underneath, so a key missing from a translation shows its English text.
  json messages = LoadLocaleFile("en.json");
  const std::vector<std::string> candidates = LocaleCandidates(language);
  // Least specific first, so that more specific languages override.
  for (auto tag = candidates.rbegin(); tag != candidates.rend(); ++tag) {
    if (!Contains(available, *tag)) continue;
    const std::vector<std::string> chain = InheritanceChain(manifest, *tag);
    // The chain is walked from its far end: if a inherits b, b.json is merged first and a.json
    // then overrides it.
    for (auto id = chain.rbegin(); id != chain.rend(); ++id) MergeMessages(messages, LoadLocaleFile(*id + ".json"));
  }
  const json regions = LoadLocaleFile("regions.json");
  const json& defaults = JsonGetObject(regions, "default");
  json profile = defaults.is_object() ? defaults : json::object();
  // The contains test is required, since operator[] on a const JSON object with a missing key is
  // undefined behaviour.
  if (regions.contains(region)) MergeMessages(profile, regions[region]);

  state["profile"] = std::move(profile);
  state["languages"] = ArrayOrEmpty(manifest, "languages");
  state["regions"] = ArrayOrEmpty(manifest, "regions");
  state["messages"] = std::move(messages);
  state["revision"] = signature;
  module.state = std::move(state);
  module.signature = signature;
  return true;
}

json I18n::Snapshot() {
  Module& module = GetModule();
  std::lock_guard<std::mutex> lock(module.mutex);
  return module.state;
}

json I18n::StateWithoutMessages() {
  Module& module = GetModule();
  std::lock_guard<std::mutex> lock(module.mutex);
  // Copies member by member instead of erasing from a full copy, so the large message table is not
  // copied.
  json result = json::object();
  if (module.state.is_object()) {
    for (const auto& [key, value] : module.state.items()) {
      if (key != "messages") result[key] = value;
    }
  }
  return result;
}

bool I18n::IsAvailableLanguage(const std::string& id) {
  if (id == "system") return true;
  Module& module = GetModule();
  std::lock_guard<std::mutex> lock(module.mutex);
  return Contains(LanguageIds(module.manifest), id);
}

std::string I18n::Translate(const std::string& key, const std::map<std::string, std::string>& params) {
  std::string text;
  {
    // The lock covers only the lookup, because `messages` refers into the shared state; the
    // replacement below works on a private copy.
    Module& module = GetModule();
    std::lock_guard<std::mutex> lock(module.mutex);
    const json& messages = JsonGetObject(module.state, "messages");
    text = JsonGetString(messages, key.c_str(), key);
  }
  for (const auto& [name, value] : params) {
    const std::string pattern = "{{" + name + "}}";
    size_t pos = 0;
    while (pos + pattern.size() <= text.size()) {
      const size_t found = text.find(pattern, pos);
      if (found == std::string::npos) break;
      text.replace(found, pattern.size(), value);
      // Continues behind the inserted value. Otherwise a value containing its own placeholder,
      // such as "{{n}}" for n, would be found again and the loop would not end.
      pos = found + value.size();
    }
  }
  return text;
}

std::string I18n::WebLanguages() {
  Module& module = GetModule();
  std::lock_guard<std::mutex> lock(module.mutex);
  std::vector<std::string> tags;
  for (const json& tag : JsonGetArray(module.state, "webLanguages")) {
    if (tag.is_string()) tags.push_back(tag.get<std::string>());
  }
  return JoinComma(tags);
}

std::string I18n::SearchEngineName(const std::string& id, const std::string& fallback) {
  const std::string key = "engine." + id;
  const std::string text = Translate(key);
  // Translate returns the key itself when there is no message, so equality means none was found.
  return text == key ? fallback : text;
}

std::string I18n::ProfileValue(const std::string& key) {
  Module& module = GetModule();
  std::lock_guard<std::mutex> lock(module.mutex);
  return JsonGetString(JsonGetObject(module.state, "profile"), key.c_str(), "");
}

std::vector<std::string> I18n::ExtensionLocaleCandidates() {
  // One snapshot supplies both values, so language and region cannot come from two different
  // rebuilds.
  const json state = StateWithoutMessages();
  const std::string language = JsonGetString(state, "language", "en");
  const std::string region = JsonGetString(state, "region", "");
  if (!RegionFromLocaleTag(language).empty()) return {language};
  // The more specific folder comes first: "de" with region "AT" gives "de-AT", then "de".
  if (IsRegionCode(region)) return {language + "-" + region, language};
  return {language};
}

json I18n::LoadLocaleFile(const std::string& name) {
  const std::optional<std::string> text = ReadFile(GetUiDir() / "locales" / name);
  if (!text) return json::object();
  std::optional<json> parsed = ParseJson(*text);
  // Valid JSON that is not an object also becomes {}, so merging it changes nothing.
  return parsed && parsed->is_object() ? std::move(*parsed) : json::object();
}

std::vector<std::string> I18n::LanguageIds(const json& manifest) {
  std::vector<std::string> ids;
  for (const json& entry : JsonGetArray(manifest, "languages")) {
    const std::string id = JsonGetString(entry, "id", "");
    // Applies the same normalised-form test as InheritanceChain, so an id listed here is not
    // rejected there for its spelling.
    if (!id.empty() && NormalizeLocaleTag(id) == id) ids.push_back(id);
  }
  return ids;
}

void I18n::MergeMessages(json& target, const json& source) {
  if (!source.is_object()) return;
  if (!target.is_object()) target = json::object();
  // The merge is shallow: a nested object in `source` replaces the one in `target` whole, and
  // members found only in the old one are lost.
  for (const auto& [key, value] : source.items()) target[key] = value;
}

void I18n::ResetForTesting() {
  Module& module = GetModule();
  std::lock_guard<std::mutex> lock(module.mutex);
  module.state = json();
  module.manifest = json();
  // With the signature and state cleared, the next Rebuild builds anew even from unchanged
  // settings.
  module.signature.clear();
}

}  // namespace quorl
