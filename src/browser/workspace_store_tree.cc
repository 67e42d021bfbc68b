// The whole-tree reader of workspace.json, the upgrade of older layouts, and
// the reading rules that the streaming reader shares.
#include <cmath>
#include <limits>

#include "browser/json_shape.h"
#include "browser/search_engines.h"
#include "browser/shortcuts.h"
#include "browser/workspace_store.h"
#include "browser/workspace_store_internal.h"

namespace quorl {
namespace workspace_store_internal {
namespace {

// Moves the string out of the node that value.text points at, so a field can be taken once. Any
// other kind gives an empty string, which SetField then stores over whatever the record held.
std::string TakeText(FieldValue& value) {
  return value.kind == FieldValue::Kind::kString ? std::move(*value.text) : std::string();
}

bool TakeFlag(const FieldValue& value) {
  return value.kind == FieldValue::Kind::kBool && value.flag;
}

// Any number, truncated toward zero and saturated to the 64-bit range.
int64_t TakeSeconds(const FieldValue& value) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  switch (value.kind) {
    case FieldValue::Kind::kInteger:
      return value.integer;
    case FieldValue::Kind::kUnsigned:
      // The JSON parser delivers non-negative whole numbers as this kind, so an ordinary added_at
      // takes this path. 9223372036854775808 becomes 9223372036854775807 instead of wrapping
      // negative.
      return value.unsigned_integer > static_cast<uint64_t>(kMax) ? kMax
                                                                  : static_cast<int64_t>(value.unsigned_integer);
    case FieldValue::Kind::kFloat: {
      const double truncated = std::trunc(value.real);
      // NaN fails both comparisons that follow, so without this line it would reach the cast,
      // whose result is undefined for a value int64_t cannot hold.
      if (std::isnan(truncated)) return 0;
      // The literal has no exact double and rounds up to 2^63, one past the largest int64_t, so >=
      // rather than > is what stops 2^63 itself from reaching the cast.
      if (truncated >= 9223372036854775807.0) return kMax;
      if (truncated <= -9223372036854775808.0) return kMin;
      return static_cast<int64_t>(truncated);
    }
    default:
      return 0;
  }
}

// Keeps the order and any duplicates, and drops elements that are not strings instead of rejecting
// the list: ["en", 5, "", "en"] gives "en", "", "en", or two "en" when skip_empty is set.
std::vector<std::string> Strings(const json& object, const char* key, bool skip_empty) {
  std::vector<std::string> items;
  for (const json& element : JsonGetArray(object, key)) {
    if (!element.is_string()) continue;
    const std::string& text = element.get_ref<const std::string&>();
    if (skip_empty && text.empty()) continue;
    items.push_back(text);
  }
  return items;
}

// Most scalar settings pass their own default from a fresh Settings as the fallback, so changing a
// default there also changes how a file without that key reads. The lists are assigned outright
// and do not keep a default.
Settings SettingsFromJson(const json& o) {
  Settings s;
  s.ui_language = JsonGetString(o, "ui_language", s.ui_language);
  s.region = JsonGetString(o, "region", s.region);
  s.web_languages = Strings(o, "web_languages", false);
  s.appearance = JsonGetString(o, "appearance", s.appearance);
  s.theme = JsonGetString(o, "theme", s.theme);
  s.space_tint = JsonGetBool(o, "space_tint", s.space_tint);
  s.wallpaper = JsonGetString(o, "wallpaper", s.wallpaper);
  s.search_engine = JsonGetString(o, "search_engine", s.search_engine);
  s.custom_search_url = JsonGetString(o, "custom_search_url", s.custom_search_url);
  s.startup = JsonGetString(o, "startup", s.startup);
  s.sidebar_width = JsonGetInt(o, "sidebar_width", s.sidebar_width);
  s.sidebar_visible = JsonGetBool(o, "sidebar_visible", s.sidebar_visible);
  s.show_shortcuts = JsonGetBool(o, "show_shortcuts", s.show_shortcuts);
  s.ask_download = JsonGetBool(o, "ask_download", s.ask_download);
  // Narrows the value to two: "off" stays, and everything else, including a missing key or an
  // unknown word, becomes "auto".
  s.web_dark = JsonGetString(o, "web_dark", "") == "off" ? "off" : "auto";
  s.web_dark_exceptions = Strings(o, "web_dark_exceptions", true);
  s.onboarded = JsonGetBool(o, "onboarded", s.onboarded);
  s.onboarding_version = JsonGetInt(o, "onboarding_version", s.onboarding_version);
  s.external_open = JsonGetString(o, "external_open", s.external_open);
  for (const auto& [host, id] : JsonGetObject(o, "site_sessions").items()) {
    if (!host.empty() && id.is_string()) s.site_sessions[host] = id.get<std::string>();
  }
  ShortcutOverrides shortcuts;
  for (const auto& [action, keys] : JsonGetObject(o, "shortcuts").items()) {
    if (!keys.is_array()) continue;
    // operator[] makes the entry before any key is read, so an action with an empty array, or one
    // without strings, still reaches SanitizeShortcutOverrides with an empty list, unlike an
    // action that is absent or whose value is not an array.
    std::vector<std::string>& texts = shortcuts[action];
    for (const json& key : keys) {
      if (key.is_string()) texts.push_back(key.get<std::string>());
    }
  }
  s.shortcuts = SanitizeShortcutOverrides(shortcuts);
  s.translate_to = JsonGetString(o, "translate_to", s.translate_to);
  s.translate_offer = JsonGetBool(o, "translate_offer", s.translate_offer);
  s.translate_always = Strings(o, "translate_always", true);
  s.auto_update_check = JsonGetBool(o, "auto_update_check", s.auto_update_check);

  // A custom template without a place for the query cannot search.
  if (s.custom_search_url.find("%s") == std::string::npos) {
    // An empty template ends here too, so a file that names the "custom" engine without a usable
    // template falls back to "bing". Another chosen engine stays as it is and just loses the
    // template.
    s.custom_search_url.clear();
    if (s.search_engine == "custom") s.search_engine = "bing";
  }
  return s;
}

}  // namespace

// Wraps a tree node without copying text: field.text points into value, which must therefore
// outlive the result and may be emptied by TakeText. Null, arrays and objects keep the
// default-constructed kind and carry no data.
FieldValue FieldValueOf(json& value) {
  FieldValue field;
  switch (value.type()) {
    case json::value_t::string:
      field.kind = FieldValue::Kind::kString;
      field.text = &value.get_ref<std::string&>();
      break;
    case json::value_t::boolean:
      field.kind = FieldValue::Kind::kBool;
      field.flag = value.get<bool>();
      break;
    case json::value_t::number_integer:
      field.kind = FieldValue::Kind::kInteger;
      field.integer = value.get<int64_t>();
      break;
    case json::value_t::number_unsigned:
      field.kind = FieldValue::Kind::kUnsigned;
      field.unsigned_integer = value.get<uint64_t>();
      break;
    case json::value_t::number_float:
      field.kind = FieldValue::Kind::kFloat;
      field.real = value.get<double>();
      break;
    default:
      break;
  }
  return field;
}

// The overloads of SetField share these rules: an unknown key is ignored, a known key with a value
// of the wrong type resets the field to empty, false or zero, and when a key is set twice the last
// value wins. A new persisted field needs a branch here, or it is dropped on reading.
void SetField(Space& space, std::string_view key, FieldValue& value) {
  if (key == "id") {
    space.id = TakeText(value);
  } else if (key == "name") {
    space.name = TakeText(value);
  } else if (key == "color") {
    space.color = TakeText(value);
  } else if (key == "icon") {
    space.icon = TakeText(value);
  } else if (key == "active_tab_id") {
    space.active_tab_id = TakeText(value);
  } else if (key == "proxy") {
    space.proxy = TakeText(value);
  }
}

void SetField(Folder& folder, std::string_view key, FieldValue& value) {
  if (key == "id") {
    folder.id = TakeText(value);
  } else if (key == "space_id") {
    folder.space_id = TakeText(value);
  } else if (key == "name") {
    folder.name = TakeText(value);
  } else if (key == "collapsed") {
    folder.collapsed = TakeFlag(value);
  } else if (key == "isolated") {
    folder.isolated = TakeFlag(value);
  } else if (key == "color") {
    folder.color = TakeText(value);
  } else if (key == "parent_id") {
    folder.parent_id = TakeText(value);
  } else if (key == "proxy") {
    folder.proxy = TakeText(value);
  }
}

void SetField(Tab& tab, std::string_view key, FieldValue& value) {
  if (key == "id") {
    tab.id = TakeText(value);
  } else if (key == "space_id") {
    tab.space_id = TakeText(value);
  } else if (key == "folder_id") {
    tab.folder_id = TakeText(value);
  } else if (key == "url") {
    tab.url = TakeText(value);
  } else if (key == "title") {
    tab.title = TakeText(value);
  } else if (key == "favicon_url") {
    tab.favicon_url = TakeText(value);
  } else if (key == "pinned") {
    tab.pinned = TakeFlag(value);
  }
}

void SetField(Bookmark& bookmark, std::string_view key, FieldValue& value) {
  if (key == "id") {
    bookmark.id = TakeText(value);
  } else if (key == "url") {
    bookmark.url = TakeText(value);
  } else if (key == "title") {
    bookmark.title = TakeText(value);
  } else if (key == "favicon_url") {
    bookmark.favicon_url = TakeText(value);
  } else if (key == "added_at") {
    // Whole numbers, fractions and out-of-range values all end as an int64_t; a quoted number is
    // not parsed and gives 0.
    bookmark.added_at = TakeSeconds(value);
  }
}

// Reads root without changing it, so it can run after RecordsFromTree has moved the record strings
// out: none of the three members read here belongs to a record list.
void ReadNonRecordMembers(const json& root, WorkspaceDocument& document) {
  document.active_space_id = JsonGetString(root, "active_space_id", "");
  document.settings = SettingsFromJson(JsonGetObject(root, "settings"));
  document.pending_purge = Strings(root, "pending_purge", false);
}

int DocumentVersion(const json& root) { return JsonGetInt(root, "version", 1); }

// Has to run on the root as parsed, before any migration. RecordsFromTree turns a list of the
// wrong type into no records, so without this check a damaged file would load with that list empty
// instead of failing.
bool HasMisshapenMember(const json& root) {
  // The first layout kept its spaces as "accounts".
  const bool firstLayout = DocumentVersion(root) < 2;
  for (const char* list : {"spaces", "folders", "tabs", "bookmarks", "pending_purge", "accounts"}) {
    // From version 2 on nothing here reads "accounts", so a leftover member of that name, whatever
    // its type, does not reject the file.
    if (std::string_view(list) == "accounts" && !firstLayout) continue;
    if (JsonMemberOfOtherType(root, list, json::value_t::array)) return true;
  }
  return JsonMemberOfOtherType(root, "settings", json::value_t::object);
}

}  // namespace workspace_store_internal

namespace {

using workspace_store_internal::FieldValueOf;
using workspace_store_internal::SetField;

std::string Str(const json& object, const char* key) { return JsonGetString(object, key, ""); }

// One record per array element, whatever the element's type; the tree is
// thrown away afterwards, so its strings are moved into the records.
template <class Record>
std::vector<Record> RecordsFromTree(json& root, const char* key) {
  std::vector<Record> records;
  auto it = root.find(key);
  if (it == root.end() || !it->is_array()) return records;
  records.reserve(it->size());
  for (json& element : *it) {
    // The record is added before the type check, so a number or null in the array becomes a
    // default-constructed record and positions still match the array.
    Record& record = records.emplace_back();
    if (!element.is_object()) continue;
    for (auto& [field, value] : element.items()) {
      workspace_store_internal::FieldValue field_value = FieldValueOf(value);
      SetField(record, field, field_value);
    }
  }
  return records;
}

// The version 1 layout: "accounts" were what spaces are now, tabs named their
// account, the active tab sat at the root and the search template in the
// settings. Only that content survives the rebuild.
json RebuildFromVersion1(const json& old) {
  json spaces = json::array();
  for (const json& account : JsonGetArray(old, "accounts")) {
    json space = json::object();
    space["id"] = Str(account, "id");
    space["name"] = Str(account, "name");
    space["color"] = Str(account, "color");
    space["icon"] = "";
    space["active_tab_id"] = "";
    spaces.push_back(std::move(space));
  }
  json tabs = json::array();
  for (const json& old_tab : JsonGetArray(old, "tabs")) {
    json tab = json::object();
    tab["id"] = Str(old_tab, "id");
    tab["space_id"] = Str(old_tab, "account_id");
    tab["folder_id"] = "";
    tab["url"] = Str(old_tab, "url");
    tab["title"] = Str(old_tab, "title");
    tab["favicon_url"] = Str(old_tab, "favicon_url");
    tab["pinned"] = JsonGetBool(old_tab, "pinned", false);
    tabs.push_back(std::move(tab));
  }

  // An empty id means "no active tab" and matches nothing.
  const std::string active_tab = Str(old, "active_tab_id");
  std::string active_space;
  if (!active_tab.empty()) {
    for (const json& tab : tabs) {
      if (tab["id"] != active_tab) continue;
      // The old root named just the tab, so the active space is derived from it. With active tab
      // "t7" whose account was "a2", space "a2" gets active_tab_id "t7" and becomes the active
      // space. When no tab matches, both stay empty.
      active_space = tab["space_id"].get<std::string>();
      for (json& space : spaces) {
        if (space["id"] == active_space) space["active_tab_id"] = active_tab;
      }
    }
  }

  json settings = json::object();
  settings["onboarded"] = true;
  const std::string search_url = Str(JsonGetObject(old, "settings"), "search_url");
  // The stock bing template is not a custom choice, so it leaves search_engine unset. A template
  // without %s is still copied here and is cleared later by SettingsFromJson.
  if (!search_url.empty() && search_url != SearchUrlTemplate("bing", "")) {
    settings["search_engine"] = "custom";
    settings["custom_search_url"] = search_url;
  }

  json rebuilt = json::object();
  rebuilt["version"] = 2;
  rebuilt["spaces"] = std::move(spaces);
  rebuilt["folders"] = json::array();
  rebuilt["tabs"] = std::move(tabs);
  rebuilt["bookmarks"] = json::array();
  rebuilt["active_space_id"] = active_space;
  rebuilt["settings"] = std::move(settings);
  // Only the strings: copying an outside value whole would copy whatever
  // nesting a damaged file holds, one stack frame per level.
  json purge = json::array();
  for (const std::string& folder : workspace_store_internal::Strings(old, "pending_purge", false)) {
    purge.push_back(folder);
  }
  rebuilt["pending_purge"] = std::move(purge);
  return rebuilt;
}

}  // namespace

// Works in steps, each lifting the root by one layout, so a version 3 file runs the last two
// blocks and a version 1 file runs all four. A root at 5 or above is left as it is.
void MigrateWorkspaceJson(json& root) {
  if (!root.is_object()) return;
  int version = workspace_store_internal::DocumentVersion(root);
  if (version < 2) {
    root = RebuildFromVersion1(root);
    version = 2;
  }
  if (version < 3) {
    version = 3;
    root["version"] = version;
  }
  if (version < 4) {
    version = 4;
    root["version"] = version;
  }
  if (version < 5) {
    // Versions before 5 had no nested folders.
    auto folders = root.find("folders");
    if (folders != root.end() && folders->is_array()) {
      for (json& folder : *folders) {
        // Overwrites any parent_id already there, which makes the folder top-level. The type check
        // matters because indexing a number or a string by key is an error in the JSON library.
        if (folder.is_object()) folder["parent_id"] = "";
      }
    }
    version = 5;
    root["version"] = version;
  }
}

// nullopt means the text is unusable as a whole: not JSON, not an object, or a member of the wrong
// type. Damage inside one record does not fail the read; it costs that field or leaves a default
// record.
std::optional<WorkspaceDocument> WorkspaceFromJsonTree(std::string_view text) {
  std::optional<json> parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json& root = *parsed;
  if (workspace_store_internal::HasMisshapenMember(root)) return std::nullopt;
  MigrateWorkspaceJson(root);

  WorkspaceDocument document;
  document.spaces = RecordsFromTree<Space>(root, "spaces");
  document.folders = RecordsFromTree<Folder>(root, "folders");
  document.tabs = RecordsFromTree<Tab>(root, "tabs");
  document.bookmarks = RecordsFromTree<Bookmark>(root, "bookmarks");
  workspace_store_internal::ReadNonRecordMembers(root, document);
  return document;
}

}  // namespace quorl
