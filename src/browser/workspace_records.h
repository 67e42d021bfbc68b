// The records of the workspace model: workspaces (spaces), their folders
// (accounts with their own cookie jar, and plain tab groups), saved tabs,
// bookmarks, recently closed tabs, the user settings, and the persisted
// document that workspace.json holds. Plain copyable values; member names are
// the JSON keys of workspace.json. Also the small value normalisers that the
// model applies on load and on every edit.
//
// Texts are UTF-8; an empty id means "none". Length limits count bytes. The
// values carry no thread of their own; the live model is UI-thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/shortcuts.h"

namespace quorl {

// A workspace: one cookie jar and browser profile of its own.
struct Space {
  std::string id;
  std::string name;
  std::string color;          // "#" + 6 hex digits
  std::string icon;           // trimmed, at most 16 bytes, may be empty
  std::string active_tab_id;  // empty or a tab of this space
  std::string proxy;          // own proxy rule; empty follows the global rule
  bool operator==(const Space&) const = default;
};

// A folder inside a workspace: an account (isolated) or a tab group.
struct Folder {
  std::string id;
  std::string space_id;
  std::string name;
  bool collapsed = false;
  bool isolated = false;
  std::string color;      // empty or "#" + 6 hex digits; never empty for an account
  std::string parent_id;  // empty for a top-level folder
  std::string proxy;      // own proxy rule; empty inherits from above
  bool operator==(const Folder&) const = default;
};

struct Tab {
  std::string id;
  std::string space_id;
  std::string folder_id;  // empty: directly in the space
  std::string url;
  std::string title;
  std::string favicon_url;
  bool pinned = false;  // a pinned tab's folder is empty or an account
  bool operator==(const Tab&) const = default;
};

struct Bookmark {
  std::string id;
  std::string url;  // never empty in a model
  std::string title;
  std::string favicon_url;
  int64_t added_at = 0;  // seconds since the Unix epoch
  bool operator==(const Bookmark&) const = default;
};

// A recently closed tab; kept in memory only.
struct ClosedTab {
  std::string space_id;
  std::string url;
  std::string folder_id;
  bool operator==(const ClosedTab&) const = default;
};

// The user settings of workspace.json, with their defaults.
struct Settings {
  std::string ui_language = "system";
  std::string region = "system";
  std::vector<std::string> web_languages;
  std::string appearance = "system";
  std::string theme = "plain";
  bool space_tint = true;
  std::string wallpaper = "theme";
  std::string search_engine = "bing";
  std::string custom_search_url;
  std::string startup = "restore";
  int32_t sidebar_width = 240;
  bool sidebar_visible = true;
  bool show_shortcuts = true;
  bool ask_download = false;
  std::string web_dark = "auto";
  std::vector<std::string> web_dark_exceptions;
  bool onboarded = false;
  int32_t onboarding_version = 0;
  std::string external_open = "ask";
  std::map<std::string, std::string> site_sessions;  // host -> space or account id
  ShortcutOverrides shortcuts;
  std::string translate_to = "zh-Hans";
  bool translate_offer = true;
  std::vector<std::string> translate_always;
  bool auto_update_check = true;
  bool operator==(const Settings&) const = default;
};

// Exactly what workspace.json holds. A new one has no space at all; only the
// Workspace constructors add the default space.
struct WorkspaceDocument {
  std::vector<Space> spaces;        // display order
  std::vector<Folder> folders;      // all folders; sibling order is display order
  std::vector<Tab> tabs;            // all tabs; order is display order per place
  std::vector<Bookmark> bookmarks;  // display order
  std::string active_space_id;
  Settings settings;
  // Ids of spaces, accounts and proxied groups whose browser-profile data is
  // deleted at the next start.
  std::vector<std::string> pending_purge;
  bool operator==(const WorkspaceDocument&) const = default;
};

// Where a position's proxy rule comes from.
struct ProxyRoute {
  std::string rule;         // never empty; the global fallback is "direct"
  std::string source_kind;  // "account", "folder", "space" or "global"
  std::string source_id;    // empty for "global"
  std::string source_name;  // empty for "global"
  bool inherited = false;   // false only for the position's own rule
  bool operator==(const ProxyRoute&) const = default;
};

// Optional fields for Workspace::UpdateSpace; an absent one stays unchanged.
struct SpaceUpdate {
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> proxy;
};

// The 8 workspace and account colours, "#6E7BF2" first; the same list on
// every call.
const std::vector<std::string>& SpacePalette();

// Exactly 7 bytes: '#' and six hex digits of either case.
bool IsHexColor(const std::string& text);
// Trimmed; "" when the trimmed text is longer than 16 bytes.
std::string NormalizeIcon(const std::string& text);
// Trimmed; "" for "inherit" or a text longer than 64 bytes.
std::string NormalizeProxyRule(const std::string& text);

}  // namespace quorl
