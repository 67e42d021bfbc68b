/*
 * Keeps the visit list, answers searches and rankings over it, and turns it into JSON text and
 * back. Visits enter through RecordVisit, which updates the entry found by url and scope or
 * appends one and prunes. Queries collect pointers into the caller's list, sort those pointers and
 * cut them to the limit, so the list itself is not reordered or copied. At start LoadAtStart
 * passes the stored text through FromJson; a save runs ToJson first and hands its text to
 * WriteFile. No state is held here and no lock is taken, so the caller must keep changes and reads
 * of one list apart.
 */
#include "browser/history_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "browser/file_util.h"
#include "browser/json_shape.h"
#include "browser/json_util.h"
#include "browser/kept_store_file.h"
#include "browser/text_util.h"
#include "platform/json_numbers.h"

namespace quorl {

bool operator==(const HistoryEntry& a, const HistoryEntry& b) {
  return a.url == b.url && a.title == b.title && a.scopeId == b.scopeId && a.lastVisit == b.lastVisit &&
         a.visitCount == b.visitCount;
}

namespace HistoryStore {
namespace {

// An empty scopeIds matches no entry, which is why SearchScopes tests for an empty list itself
// before calling this.
bool InScopes(const HistoryEntry& entry, const std::vector<std::string>& scopeIds) {
  return std::find(scopeIds.begin(), scopeIds.end(), entry.scopeId) != scopeIds.end();
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test.
bool IsWebUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The pointer goes straight into the vector, so it must be used before anything is appended or
// erased. If a loaded list holds a pair twice, the first one is found.
HistoryEntry* Find(HistoryList& entries, const std::string& url, const std::string& scopeId) {
  for (HistoryEntry& entry : entries) {
    if (entry.url == url && entry.scopeId == scopeId) return &entry;
  }
  return nullptr;
}

// The strict comparison treats equal times as equivalent, so a stable sort leaves them in list
// order.
bool NewerFirst(const HistoryEntry* a, const HistoryEntry* b) { return a->lastVisit > b->lastVisit; }

}  // namespace

void RecordVisit(HistoryList& entries, const std::string& url, const std::string& title,
                 const std::string& scopeId, int64_t time) {
  if (!IsWebUrl(url)) return;
  if (HistoryEntry* entry = Find(entries, url, scopeId)) {
    entry->lastVisit = time;
    // The count stays at the int32_t maximum, because incrementing a signed integer past it is
    // undefined behaviour.
    if (entry->visitCount < std::numeric_limits<int32_t>::max()) ++entry->visitCount;
    if (!title.empty()) entry->title = title;
    return;
  }
  entries.push_back({url, title, scopeId, time, 1});
  if (entries.size() <= kMaxEntries) return;
  // Stable, so entries with equal times keep their list order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.lastVisit > b.lastVisit; });
  // Going down to 4500 instead of 5000 makes the sort rare: the 5001st entry drops 501, and it
  // takes another 501 new pages to get here again.
  entries.resize(kPrunedEntries);
}

void UpdateTitle(HistoryList& entries, const std::string& url, const std::string& scopeId,
                 const std::string& title) {
  if (title.empty()) return;
  if (HistoryEntry* entry = Find(entries, url, scopeId)) entry->title = title;
}

HistoryRefs Search(const HistoryList& entries, const std::string& query, size_t limit,
                   const std::string& scopeId) {
  // An empty scopeId has to become an empty list, which means every scope; a list holding "" would
  // match only entries whose scope is empty.
  return SearchScopes(entries, query, limit, scopeId.empty() ? std::vector<std::string>{} : std::vector{scopeId});
}

HistoryRefs SearchScopes(const HistoryList& entries, const std::string& query, size_t limit,
                         const std::vector<std::string>& scopeIds) {
  HistoryRefs found;
  if (limit == 0) return found;
  const std::string q = ToLowerAscii(query);
  for (const HistoryEntry& entry : entries) {
    if (!scopeIds.empty() && !InScopes(entry, scopeIds)) continue;
    if (!q.empty() && ToLowerAscii(entry.url).find(q) == std::string::npos &&
        ToLowerAscii(entry.title).find(q) == std::string::npos) {
      continue;
    }
    found.push_back(&entry);
  }
  // All matches are sorted before the cut; stopping the scan at the limit would keep the first
  // ones in list order, not the newest.
  std::stable_sort(found.begin(), found.end(), NewerFirst);
  if (found.size() > limit) found.resize(limit);
  return found;
}

HistoryRefs MostVisited(const HistoryList& entries, const std::string& scopeId, size_t limit) {
  // Unlike in Search, an empty scopeId is no wildcard here: it selects only entries whose scopeId
  // is empty.
  return MostVisitedInScopes(entries, {scopeId}, limit);
}

HistoryRefs MostVisitedInScopes(const HistoryList& entries, const std::vector<std::string>& scopeIds, size_t limit) {
  HistoryRefs candidates;
  for (const HistoryEntry& entry : entries) {
    if (InScopes(entry, scopeIds)) candidates.push_back(&entry);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const HistoryEntry* a, const HistoryEntry* b) {
    if (a->visitCount != b->visitCount) return a->visitCount > b->visitCount;
    return a->lastVisit > b->lastVisit;
  });
  HistoryRefs result;
  std::set<std::string> seen;
  for (const HistoryEntry* entry : candidates) {
    if (result.size() >= limit) break;
    // The insert fails for a site already seen, and candidates are sorted by count, so each site
    // is represented by its most visited page. With counts 9 and 7 on one site and 8 on another,
    // the result is 9, then 8; counts of a site's pages are not added up.
    if (seen.insert(HostKeyForMatch(entry->url)).second) result.push_back(entry);
  }
  return result;
}

void Remove(HistoryList& entries, const std::string& url, const std::string& scopeId) {
  // Erases every match, including repeats of the pair that FromJson took from a file without
  // merging them.
  std::erase_if(entries, [&](const HistoryEntry& e) { return e.url == url && e.scopeId == scopeId; });
}

void RemoveScope(HistoryList& entries, const std::string& scopeId) {
  std::erase_if(entries, [&](const HistoryEntry& e) { return e.scopeId == scopeId; });
}

void RemoveSince(HistoryList& entries, int64_t since) {
  std::erase_if(entries, [&](const HistoryEntry& e) { return e.lastVisit >= since; });
}

void RemoveScopesSince(HistoryList& entries, const std::vector<std::string>& scopeIds, int64_t since) {
  // With an empty scopeIds nothing is erased, whereas SearchScopes takes an empty list as every
  // scope.
  std::erase_if(entries, [&](const HistoryEntry& e) { return e.lastVisit >= since && InScopes(e, scopeIds); });
}

std::string ToJson(const HistoryList& entries) {
  json list = json::array();
  for (const HistoryEntry& entry : entries) {
    list.push_back({{"n", entry.visitCount},
                    {"s", entry.scopeId},
                    {"t", entry.title},
                    {"u", entry.url},
                    {"v", entry.lastVisit}});
  }
  return JsonDump(json{{"entries", std::move(list)}, {"version", 1}});
}

std::optional<HistoryList> FromJson(std::string_view text) {
  std::optional<json> tree = ParseJson(text);
  if (!tree || !tree->is_object()) return std::nullopt;
  // A list of another type is not an empty history: taken for one, its
  // visits would be written over by the next save.
  if (JsonMemberOfOtherType(*tree, "entries", json::value_t::array)) return std::nullopt;
  HistoryList entries;
  for (const json& item : JsonGetArray(*tree, "entries")) {
    HistoryEntry entry;
    entry.url = JsonGetString(item, "u", "");
    if (!IsWebUrl(entry.url)) continue;  // also drops elements that are not objects
    entry.title = JsonGetString(item, "t", "");
    entry.scopeId = JsonGetString(item, "s", "");
    // Saturated, so a damaged file never turns a huge count or time negative.
    entry.lastVisit = platform::JsonNumberAs<int64_t>(item.value("v", json()), 0);
    // The value() call throws on anything but an object, so these reads depend on the url check
    // above having dropped such elements.
    entry.visitCount = platform::JsonNumberAs<int32_t>(item.value("n", json()), 1);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<HistoryList> ReadFile(const std::filesystem::path& userDataDir) {
  // The quorl:: prefix is needed: inside this namespace a plain ReadFile would name this very
  // function, which takes the folder and not the file.
  std::optional<std::string> text = quorl::ReadFile(userDataDir / kFileName);
  if (!text) return std::nullopt;
  return FromJson(*text);
}

// FromJson runs inside the callback, whose result tells ReadStoreFile whether the text was usable.
// The parsed list is kept in `loaded`, so the text is not parsed a second time. `writable` is set
// on every call and must not be null.
HistoryList LoadAtStart(const std::filesystem::path& userDataDir, bool* writable) {
  std::optional<HistoryList> loaded;
  const StoreFileRead read = ReadStoreFile(
      userDataDir / kFileName,
      [&](const std::string& text) {
        loaded = FromJson(text);
        return loaded.has_value();
      },
      "starting with an empty history", KeepUntaken::kCopy, "it is not saved over until it can be kept");
  *writable = read.state != StoreFileRead::State::kLeftInPlace;
  return loaded.value_or(HistoryList());
}

bool WriteFile(const std::filesystem::path& userDataDir, const std::string& text) {
  return WriteFileAtomic(userDataDir / kFileName, text);
}

}  // namespace HistoryStore
}  // namespace quorl
