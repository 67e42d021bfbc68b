// What an extension may know of the browser's tabs: the permissions read
// from its manifest, and Chrome's match patterns that decide which tab URLs
// its host permissions cover. The controller's side of the tab and window
// objects (ids, contexts, the objects themselves) lives in
// extension_tabs.cc as BrowserController members.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/json_util.h"

namespace quorl {

// What one extension's manifest grants.
struct ExtPermissions {
  bool tabs = false;       // "tabs": URLs and titles of every tab
  bool activeTab = false;  // "activeTab": the active tab, and page access after a click
  bool scripting = false;  // "scripting": script and style injection
  // "<all_urls>" and every entry with "://" whose scheme a host permission
  // may name ("*", http, https, ws, wss, ftp, file), permissions before host
  // permissions, in manifest order. Other schemes (chrome, chrome-extension,
  // devtools, the program's own) grant nothing, as in Chrome.
  std::vector<std::string> hostPatterns;
  // The person allowed the extension to read file URLs; without it no
  // pattern covers a "file:" URL.
  bool fileAccess = false;
};

// Adds one manifest permission array to `into`; anything but an array, and
// every element that is not a string, adds nothing.
void CollectExtPermissions(ExtPermissions& into, const json& entries);

// The permissions of a manifest: "permissions" then "host_permissions".
ExtPermissions ExtPermissionsFromManifest(const json& manifest);

// The URL is of a kind an extension may ever script: http, https, ws, wss,
// ftp, and file with fileAccess; never another extension's pages,
// chrome://, devtools:// or the program's own pages, under whichever form
// (ombrix://, or the stand-in https origin under "invalid" its pages load
// from). activeTab reaches no further.
bool ExtMayReachUrl(const ExtPermissions& permissions, const std::string& url);

// true when the extension may reach `url` and one of the patterns covers it.
bool HostPatternsMatch(const ExtPermissions& permissions, const std::string& url);

// Chrome's match pattern test ("<all_urls>", "*://*.example.com/*", ...).
// false for a URL or pattern without "://".
bool MatchUrlPattern(const std::string& pattern, const std::string& url);

// The whole text against the whole pattern; "*" stands for any run, every
// other character matches itself ASCII case-insensitively.
bool WildcardMatch(const std::string& pattern, const std::string& text);

// Extension tab ids. Chromium numbers its tabs with positive 32-bit values
// from a random start, so any of them may be one of its ids; the browser's
// own ids lie above that range, and a number never names both a Chromium tab
// and one of ours.
inline constexpr int64_t kFirstOwnExtTabId = int64_t{1} << 31;
inline bool IsChromiumTabIdRange(int64_t n) { return n > 0 && n < kFirstOwnExtTabId; }

// The tab id in value[key]: a JSON integer, or a float truncated toward
// zero, within +-2^53 (where doubles still count one by one); nothing for
// any other value or a missing key.
std::optional<int64_t> ExtTabNumberOf(const json& value, const char* key);

// The text before the first "#".
std::string StripUrlFragment(const std::string& url);

}  // namespace quorl
