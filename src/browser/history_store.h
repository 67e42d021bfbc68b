// The browsing history: one list of visited http(s) pages for all workspaces,
// each entry tagged with the workspace (scope) it was visited in. The list is
// a plain vector owned by the browser controller; the functions below are the
// only way it changes. UI thread only, except that the finished text of
// history.json (HistoryStore::ToJson, built on the UI thread) may be written
// from the file thread with HistoryStore::WriteFile.
//
// Size: a recorded visit that adds an entry beyond 5000 sorts the list by last
// visit, newest first, and keeps the newest 4500; a file read at start is
// taken whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// One visited page in one scope; (url, scopeId) identifies it.
struct HistoryEntry {
  std::string url;       // "http://" or "https://" only, query and fragment kept
  std::string title;     // the last non-empty title known (may be empty)
  std::string scopeId;   // whose cookie jar the visiting tab used: its account, else its workspace
  int64_t lastVisit = 0;   // seconds since the Unix epoch
  int32_t visitCount = 1;  // visits recorded
};

bool operator==(const HistoryEntry& a, const HistoryEntry& b);

using HistoryList = std::vector<HistoryEntry>;
// Read-only views into a HistoryList: valid only until the list changes.
using HistoryRefs = std::vector<const HistoryEntry*>;

namespace HistoryStore {

inline constexpr size_t kMaxEntries = 5000;
inline constexpr size_t kPrunedEntries = 4500;
inline constexpr char kFileName[] = "history.json";

// Adds a visit of an "http://" or "https://" url (case-sensitive; anything
// else is ignored): bumps the entry of (url, scopeId), keeping its title when
// `title` is empty, or appends a new one and prunes when the list grows past
// kMaxEntries.
void RecordVisit(HistoryList& entries, const std::string& url, const std::string& title,
                 const std::string& scopeId, int64_t time);
// Sets the title of the existing entry of (url, scopeId); an empty title or an
// unknown entry changes nothing.
void UpdateTitle(HistoryList& entries, const std::string& url, const std::string& scopeId,
                 const std::string& title);
// Entries of `scopeId` (every scope when empty) whose url or title holds the
// query (ASCII case-insensitive substring; "" matches all), newest first, at
// most `limit`.
HistoryRefs Search(const HistoryList& entries, const std::string& query, size_t limit,
                   const std::string& scopeId);
// The same over several scopes (every scope when the list is empty).
HistoryRefs SearchScopes(const HistoryList& entries, const std::string& query, size_t limit,
                         const std::vector<std::string>& scopeIds);
// One entry per site key (host without "www.") of exactly `scopeId`, by visit
// count then last visit, at most `limit` (0 gives none).
HistoryRefs MostVisited(const HistoryList& entries, const std::string& scopeId, size_t limit);
// The same over the entries of any of `scopeIds`.
HistoryRefs MostVisitedInScopes(const HistoryList& entries, const std::vector<std::string>& scopeIds, size_t limit);
// Erasers; the remaining entries keep their order.
void Remove(HistoryList& entries, const std::string& url, const std::string& scopeId);
void RemoveScope(HistoryList& entries, const std::string& scopeId);
void RemoveSince(HistoryList& entries, int64_t since);  // lastVisit >= since
// Entries of any of `scopeIds` with lastVisit >= since.
void RemoveScopesSince(HistoryList& entries, const std::vector<std::string>& scopeIds, int64_t since);

// The text of history.json: compact, keys sorted, invalid UTF-8 replaced.
std::string ToJson(const HistoryList& entries);
// No value when the text is not a JSON object; otherwise the http(s) entries
// of "entries" in file order, repaired member by member.
std::optional<HistoryList> FromJson(std::string_view text);

// history.json in `userDataDir`. ReadFile gives no value when the file is
// missing, unreadable or not an object; WriteFile reports whether the text
// reached the disk (atomically). WriteFile touches no program state, so it
// may run on the file thread with text built by ToJson.
std::optional<HistoryList> ReadFile(const std::filesystem::path& userDataDir);
bool WriteFile(const std::filesystem::path& userDataDir, const std::string& text);
// history.json as the browser reads it at start. One bad byte is no reason
// to lose every visit: a file that is there but cannot be read or is not an
// object is kept aside (kept_store_file.h) and the history starts empty;
// `writable` becomes false when it could not be kept and must not be
// written before it is (KeepStoreFileAside, tried again at every save).
HistoryList LoadAtStart(const std::filesystem::path& userDataDir, bool* writable);

}  // namespace HistoryStore
}  // namespace quorl
