// Localisation: which interface language, region, number/date locale, hour
// cycle and accept-language list are in force, and the message texts of that
// language. Both come from the user's settings, the system locale and the
// files in the UI folder's "locales" folder:
//   manifest.json  {"languages": [{"id", "inherits"?, ...}], "aliases": {tag: tag}, "regions": [...]}
//   regions.json   {"default": {profile values}, "<REGION>": {values laid over the default}}
//   en.json        the English messages, the base of every language
//   <id>.json      one message file per language id
// A missing or unparsable file reads as {}.
//
// The result is one process-wide JSON document (the state), built by Rebuild
// and read by every accessor under one non-recursive mutex, so any thread may
// read it; Rebuild runs on the main thread before the engine starts and on
// the UI thread afterwards. Before the first Rebuild: Translate gives keys,
// WebLanguages "", Snapshot null, StateWithoutMessages {}.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "browser/json_util.h"
#include "browser/system_info.h"
#include "browser/workspace_records.h"

namespace quorl {

class I18n {
 public:
  // Builds the state from the language settings and the system locale. false
  // (and nothing re-read) when the inputs give the same state as last time,
  // even if the files changed on disk; true when a new state was built.
  static bool Rebuild(const Settings& settings);
  // The same with the system locale given instead of detected.
  static bool Rebuild(const Settings& settings, const SystemLocaleInfo& system);

  // The whole state (null before the first Rebuild).
  static json Snapshot();
  // Every member but "messages" ({} before the first Rebuild).
  static json StateWithoutMessages();
  // true for "system" and for the exact ids of the last manifest read.
  static bool IsAvailableLanguage(const std::string& id);
  // The message for `key` (the key itself when there is none), with each
  // "{{name}}" replaced by its parameter. Inserted values are never expanded.
  static std::string Translate(const std::string& key, const std::map<std::string, std::string>& params = {});
  // The accept-language list joined with ","; "" before the first Rebuild.
  static std::string WebLanguages();
  // The message "engine.<id>", or `fallback` when there is none.
  static std::string SearchEngineName(const std::string& id, const std::string& fallback);
  // A string member of the regional profile; "" otherwise.
  static std::string ProfileValue(const std::string& key);
  // The locale folders to try for extensions: [language] when it names a
  // region, else [language-REGION, language] when a region is in force.
  static std::vector<std::string> ExtensionLocaleCandidates();

  // "locales/<name>" of the UI folder as an object ({} otherwise).
  static json LoadLocaleFile(const std::string& name);
  // The manifest's language ids in order, kept only when already normalised.
  static std::vector<std::string> LanguageIds(const json& manifest);
  // Copies the top-level members of `source` (when an object) over `target`.
  static void MergeMessages(json& target, const json& source);

  // Drops the state, the manifest cache and the signature.
  static void ResetForTesting();
};

}  // namespace quorl
