// Scheme classification of URLs and the remembered app links.
//
// The classification decides which requests the browser loads itself and
// which it stops and hands to the external-protocol decision; blocked schemes
// are stopped like any external request and then never launched. Pure
// functions, any thread.
//
// App links are the user's "launch without asking" choices, one key per
// scheme and page origin ("<scheme> <origin>"), kept in an ordered set owned
// by the browser controller and stored in app-links.json in the user-data
// folder: a JSON array of the keys in ascending byte order, indented by one
// blank, no trailing line break. The set is read at most once per process and
// only grows. UI thread (the file is read and written there).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace quorl {

// The lower-cased text before the first ':'; "" when there is no ':', when it
// comes first, or when a byte before it is not an ASCII letter, digit, '+',
// '-' or '.'.
std::string UrlScheme(const std::string& url);
// Schemes the browser loads itself; "" counts as one. Exact comparison.
bool IsBrowserHandledScheme(const std::string& scheme);
// Schemes that are never handed to the system. Exact comparison.
bool IsBlockedExternalScheme(const std::string& scheme);
// A URL with a non-empty scheme that the browser does not load.
bool IsExternalProtocolUrl(const std::string& url);
// "scheme://authority" of a URL of more than two characters holding "://"
// (the text before the first '/', '?' or '#' after it, the whole URL when
// there is none); "" for every other URL. Case, user info and port are kept.
std::string SplitUrlOrigin(const std::string& url);

using AppLinks = std::set<std::string>;

inline constexpr char kAppLinksFileName[] = "app-links.json";

// "<scheme> <origin>".
std::string AppLinkKey(const std::string& scheme, const std::string& origin);
// true when the user chose to launch `scheme` from `origin` without asking.
// An empty origin never matches: a page without an origin always asks.
bool HasAppLink(const AppLinks& links, const std::string& scheme, const std::string& origin);

// Every string element of a top-level JSON array; an empty set for anything
// else (not JSON, not an array).
AppLinks AppLinksFromJson(std::string_view text);
// The text of app-links.json.
std::string AppLinksToJson(const AppLinks& links);

// Fills `links` from app-links.json in `userDataDir` the first time it is
// called for this `loaded` flag, and sets the flag; a missing or unreadable
// file leaves `links` unchanged and is not read again.
void LoadAppLinks(const std::filesystem::path& userDataDir, AppLinks& links, bool& loaded);
// Remembers the choice to launch the scheme of `url` from the origin of
// `origin` without asking: loads the set (as LoadAppLinks), adds the key and
// rewrites app-links.json whole. Does nothing and returns false when the
// scheme is empty, loaded by the browser or blocked, or the origin is empty;
// otherwise returns whether the file was written (the key stays in `links`
// either way).
bool RememberAppLink(const std::filesystem::path& userDataDir, AppLinks& links, bool& loaded,
                     const std::string& url, const std::string& origin);

}  // namespace quorl
