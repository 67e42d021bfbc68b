// Reads any bytes as history.json, checks that every kept entry is an http(s)
// page, that writing and reading back is a fixed point, and that the list
// operations hold up on whatever was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "browser/history_store.h"

namespace {

namespace hs = quorl::HistoryStore;

// The text is printed by its length, because a view need not end in a null byte. Aborting makes
// the fuzzer record the input as a crash.
[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "history fuzzer: %s\n--- text ---\n%.*s\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

bool IsWebUrl(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<quorl::HistoryList> read = hs::FromJson(text);
  // Rejected text is a valid outcome; the checks below bind only what was accepted.
  if (!read) return 0;
  for (const quorl::HistoryEntry& entry : *read) {
    if (!IsWebUrl(entry.url)) Fail("kept an entry that is not a web page", text);
  }

  const std::string written = hs::ToJson(*read);
  std::optional<quorl::HistoryList> again = hs::FromJson(written);
  if (!again || again->size() != read->size()) Fail("written text does not read back", written);
  if (hs::ToJson(*again) != written) Fail("round trip is not a fixed point", written);

  quorl::HistoryList& list = *again;
  const size_t before = list.size();
  // The scope comes from the first entry and the URL from the last, so with several entries the
  // pair may match an existing entry or be new. The check below allows both: the list may grow by
  // one or not at all. An empty list falls back to a fixed page.
  const std::string scope = list.empty() ? std::string() : list.front().scopeId;
  const std::string url = list.empty() ? std::string("https://a.test/") : list.back().url;
  hs::RecordVisit(list, url, "title", scope, 42);
  if (list.size() > before + 1) Fail("a visit added more than one entry", written);
  if (hs::Search(list, "A", 5, "").size() > 5) Fail("search exceeded its limit", written);
  if (hs::MostVisited(list, scope, 16).size() > 16) Fail("most visited exceeded its limit", written);
  hs::RemoveSince(list, 0);
  // A cut-off of 0 covers all non-negative times, so only entries with a negative lastVisit may
  // remain.
  for (const quorl::HistoryEntry& entry : list) {
    if (entry.lastVisit >= 0) Fail("remove since 0 kept a visited entry", written);
  }
  return 0;
}
