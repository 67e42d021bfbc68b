/*
 * Exercises the history functions on plain in-memory lists: recording visits, pruning, searching,
 * ranking, removal, and the JSON text and file that store the list. The tests build a list by hand
 * or through RecordVisit, call the function under test and compare whole entries or their
 * addresses. Brace-initialised entries rely on the field order address, title, workspace, last
 * visit, visit count. Searching and ranking return entry pointers, which Urls turns into text. No
 * list is shared between tests, and only the file test touches the disk, in its own temporary
 * folder.
 */
#include "browser/history_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace hs = HistoryStore;

// Keeps the order of the results, so comparing the returned list checks the ranking as well as
// which entries matched. The entries pointed to must still be alive and unmoved when this runs.
std::vector<std::string> Urls(const HistoryRefs& refs) {
  std::vector<std::string> urls;
  for (const HistoryEntry* e : refs) urls.push_back(e->url);
  return urls;
}

TEST(HistoryStore, RecordVisitOnlyWebSchemes) {
  const char* const ignored[] = {
      "ombrix://newtab/",
      "about:blank",
      "file:///etc/passwd",
      "data:text/html,x",
      "HTTP://A.TEST/",   // the scheme test is case-sensitive
      "Https://a.test/",
      "http:/a.test",
      "",
  };
  HistoryList entries;
  for (const char* url : ignored) hs::RecordVisit(entries, url, "t", "ws", 10);
  EXPECT_TRUE(entries.empty());
  // A fragment or a query does not keep an address out, and an empty title is no reason to drop a
  // visit.
  hs::RecordVisit(entries, "http://a.test/#frag", "", "ws", 10);
  hs::RecordVisit(entries, "https://a.test/?q=1", "", "ws", 10);
  EXPECT_EQ(entries.size(), 2u);
}

// An entry is identified by address and workspace together. The visits at 100 and 200 in ws1 merge
// into one entry with count 2, while the visit in ws2 starts its own entry with count 1 and does
// not borrow the title known in ws1.
TEST(HistoryStore, RevisitsAndTitles) {
  HistoryList entries;
  hs::RecordVisit(entries, "https://a.test/", "First", "ws1", 100);
  hs::RecordVisit(entries, "https://a.test/", "", "ws1", 200);  // empty title keeps the stored one
  hs::RecordVisit(entries, "https://a.test/", "", "ws2", 150);  // another workspace: another entry
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (HistoryEntry{"https://a.test/", "First", "ws1", 200, 2}));
  EXPECT_EQ(entries[1], (HistoryEntry{"https://a.test/", "", "ws2", 150, 1}));

  hs::RecordVisit(entries, "https://a.test/", "Second", "ws1", 300);
  EXPECT_EQ(entries[0].title, "Second");

  // UpdateTitle takes the workspace before the title, the reverse of RecordVisit. Both are
  // strings, so swapped arguments would still compile.
  hs::UpdateTitle(entries, "https://a.test/", "ws2", "Late title");
  hs::UpdateTitle(entries, "https://a.test/", "ws1", "");           // ignored
  hs::UpdateTitle(entries, "https://never.test/", "ws1", "Nothing");  // creates nothing
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].title, "Second");
  EXPECT_EQ(entries[1].title, "Late title");
}

TEST(HistoryStore, VisitCountSaturates) {
  // The count starts at the largest 32-bit value. Adding one would overflow a signed integer,
  // which is undefined behaviour, so the visit must leave the count where it is.
  HistoryList entries = {{"https://a.test/", "", "ws", 1, std::numeric_limits<int32_t>::max()}};
  hs::RecordVisit(entries, "https://a.test/", "", "ws", 2);
  EXPECT_EQ(entries[0].visitCount, std::numeric_limits<int32_t>::max());
}

// 7919 shares no factor with 5000, so for that count the remainders take each value from 0 to 4999
// once and the times 1000 to 5999 are all distinct. Entry 0 gets 1000 and entry 1 gets 3919.
// Entries are pushed directly, so no pruning can run while the list is being built.
HistoryList NumberedEntries(size_t count) {
  HistoryList entries;
  // Shuffled times so the prune has to sort: entry i visited at (i * 7919) % count.
  for (size_t i = 0; i < count; ++i) {
    entries.push_back({"https://site" + std::to_string(i) + ".test/", "", "ws",
                       static_cast<int64_t>((i * 7919) % count) + 1000, 1});
  }
  return entries;
}

TEST(HistoryStore, PruneKeepsNewest4500) {
  HistoryList entries = NumberedEntries(5000);
  // site0 had the oldest time, 1000. The revisit moves it to 999999 and leaves the length alone,
  // so the other times now run from 1001 to 5999.
  hs::RecordVisit(entries, "https://site0.test/", "", "ws", 999999);  // revisit at 5000: no prune
  EXPECT_EQ(entries.size(), 5000u);

  // This makes 5001 entries, one past the limit, and the list is cut to 4500 rather than back to
  // 5000. The 501 dropped are the new one at 500 and those from 1001 to 1500, which leaves 1501 as
  // the oldest.
  hs::RecordVisit(entries, "https://new.test/", "", "ws", 500);  // the oldest of all
  ASSERT_EQ(entries.size(), 4500u);
  // Pruning also leaves the list sorted from newest to oldest.
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_GE(entries[i - 1].lastVisit, entries[i].lastVisit);
  EXPECT_EQ(entries.front().lastVisit, 999999);
  // 5001 entries with distinct times; the 501 oldest are gone, the new one among them.
  EXPECT_EQ(entries.back().lastVisit, 1000 + 501);
  for (const HistoryEntry& e : entries) EXPECT_NE(e.url, "https://new.test/");
}

// A search filters by workspace, looks for the query as a substring of address or title, orders
// the matches newest first and then cuts them to the limit.
TEST(HistoryStore, Search) {
  HistoryList entries;
  hs::RecordVisit(entries, "https://mail.example.test/inbox", "Inbox", "ws1", 30);
  hs::RecordVisit(entries, "https://news.test/", "Example NEWS", "ws1", 50);
  hs::RecordVisit(entries, "https://other.test/", "Other", "ws2", 40);
  hs::RecordVisit(entries, "https://x.test/%C3%A9", "Caf\xC3\x89", "ws2", 20);
  struct Row {
    const char* query;
    size_t limit;
    const char* scope;
    std::vector<std::string> expected;
  };
  // An empty query matches each entry, and an empty scope searches all workspaces. "EXAMPLE" finds
  // one entry by its title and one by its address, and the title match comes first because its
  // time is 50 against 30.
  const Row rows[] = {
      {"", 10, "", {"https://news.test/", "https://other.test/", "https://mail.example.test/inbox",
                    "https://x.test/%C3%A9"}},
      {"", 2, "", {"https://news.test/", "https://other.test/"}},
      {"", 0, "", {}},
      {"EXAMPLE", 10, "", {"https://news.test/", "https://mail.example.test/inbox"}},  // url or title
      {"EXAMPLE", 10, "ws2", {}},
      {"news", 10, "ws1", {"https://news.test/"}},
      {" other", 10, "", {}},          // not trimmed
      {"caf\xC3\x89", 10, "", {"https://x.test/%C3%A9"}},
      {"caf\xC3\xA9", 10, "", {}},     // only ASCII letters fold
      {"", 10, "nosuch", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.query) + " / " + row.scope);
    EXPECT_EQ(Urls(hs::Search(entries, row.query, row.limit, row.scope)), row.expected);
  }
}

TEST(HistoryStore, MostVisitedOnePerSite) {
  HistoryList entries = {
      {"https://www.site.test/a", "", "ws", 10, 5},
      {"https://site.test/b", "", "ws", 20, 3},    // same site key as the first
      {"https://tie-old.test/", "", "ws", 5, 4},
      {"https://tie-new.test/", "", "ws", 6, 4},   // equal count: newer first
      {"https://elsewhere.test/", "", "ws2", 99, 99},
      {"https://empty-scope.test/", "", "", 99, 99},
  };
  EXPECT_EQ(Urls(hs::MostVisited(entries, "ws", 16)),
            (std::vector<std::string>{"https://www.site.test/a", "https://tie-new.test/", "https://tie-old.test/"}));
  EXPECT_EQ(Urls(hs::MostVisited(entries, "ws", 2)),
            (std::vector<std::string>{"https://www.site.test/a", "https://tie-new.test/"}));
  // Here an empty scope selects only entries whose workspace is empty. In Search the same argument
  // means all workspaces.
  EXPECT_EQ(Urls(hs::MostVisited(entries, "", 16)), (std::vector<std::string>{"https://empty-scope.test/"}));
  EXPECT_TRUE(hs::MostVisited(entries, "ws", 0).empty());

  HistoryList many;
  // Forty different sites with one visit each, so the cut to 16 comes from the limit and not from
  // merging sites.
  for (int i = 0; i < 40; ++i) hs::RecordVisit(many, "https://s" + std::to_string(i) + ".test/", "", "ws", i);
  EXPECT_EQ(hs::MostVisited(many, "ws", 16).size(), 16u);
}

TEST(HistoryStore, Removal) {
  const int64_t now = 1700000000;
  const HistoryList base = {
      {"https://a.test/", "", "ws1", now - 7200, 1},
      {"https://a.test/", "", "ws2", now - 10, 1},
      {"https://b.test/", "", "ws1", now - 3600, 1},   // exactly one hour ago: erased by since
      {"https://c.test/", "", "ws2", now - 3601, 1},
      {"https://d.test/", "", "ws1", -5, 1},
  };
  // Each removal starts from a fresh copy of base, so the expected lists can name the survivors by
  // their index in it.
  HistoryList entries = base;
  // Address and workspace must both match: base[1] has the same address in ws2 and stays.
  hs::Remove(entries, "https://a.test/", "ws1");
  EXPECT_EQ(entries, (HistoryList{base[1], base[2], base[3], base[4]}));

  entries = base;
  hs::RemoveScope(entries, "ws1");
  EXPECT_EQ(entries, (HistoryList{base[1], base[3]}));

  entries = base;
  // The bound is inclusive. The entries from 10 and 3600 seconds ago go, while the one from 3601
  // seconds ago stays.
  hs::RemoveSince(entries, now - 3600);
  EXPECT_EQ(entries, (HistoryList{base[0], base[3], base[4]}));

  entries = base;
  hs::RemoveSince(entries, 0);
  EXPECT_EQ(entries, (HistoryList{base[4]}));  // only a negative time survives
}

TEST(HistoryStore, JsonLayout) {
  // The byte FF is not valid UTF-8 and is written as the replacement character EF BF BD, while the
  // valid pair C3 A9 passes through. Members come out in alphabetical order.
  const HistoryList entries = {{"https://a.test/?q=\"x\"", "Caf\xC3\xA9 \xFF", "ws", 1700000000123, 7}};
  EXPECT_EQ(hs::ToJson(entries),
            "{\"entries\":[{\"n\":7,\"s\":\"ws\",\"t\":\"Caf\xC3\xA9 \xEF\xBF\xBD\",\"u\":\"https://a.test/?q=\\\"x\\\"\","
            "\"v\":1700000000123}],\"version\":1}");
  EXPECT_EQ(hs::ToJson({}), "{\"entries\":[],\"version\":1}");
}

TEST(HistoryStore, FromJsonRepairsMembers) {
  const int64_t i64max = std::numeric_limits<int64_t>::max();
  const int32_t i32max = std::numeric_limits<int32_t>::max();
  struct Row {
    const char* element;
    HistoryEntry expected;
  };
  // A missing or wrongly typed member falls back to an empty text, time 0 or count 1. Fractions
  // are cut toward zero, so -2.7 becomes -2. Numbers too large stop at the maximum: keeping only
  // the low 32 bits of 4294967297 would give a count of 1.
  const Row rows[] = {
      {R"({"u":"https://a.test/","t":"T","s":"ws","v":12,"n":3})", {"https://a.test/", "T", "ws", 12, 3}},
      {R"({"u":"http://a.test/"})", {"http://a.test/", "", "", 0, 1}},
      {R"({"u":"https://a.test/","t":5,"s":null,"v":"12","n":"3"})", {"https://a.test/", "", "", 0, 1}},
      {R"({"u":"https://a.test/","v":12.9,"n":2.7})", {"https://a.test/", "", "", 12, 2}},
      {R"({"u":"https://a.test/","v":-12.9,"n":-2.7})", {"https://a.test/", "", "", -12, -2}},
      {R"({"u":"https://a.test/","v":1e300,"n":1e300})", {"https://a.test/", "", "", i64max, i32max}},
      {R"({"u":"https://a.test/","v":18446744073709551615,"n":4294967297})",
       {"https://a.test/", "", "", i64max, i32max}},  // saturated, not wrapped
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.element);
    std::optional<HistoryList> read = hs::FromJson(std::string(R"({"entries":[)") + row.element + "]}");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, HistoryList{row.expected});
  }
}

TEST(HistoryStore, FromJsonDocuments) {
  struct Row {
    const char* text;
    bool present;
    size_t count;
  };
  // The reader tells "not a history" (no value) from "a history with nothing usable" (an empty
  // list). An unknown version is accepted, and a bad element is skipped without rejecting the
  // rest: the seven in the version 99 row all drop out.
  const Row rows[] = {
      {"[]", false, 0},                      // an array is not a history
      {"", false, 0},
      {"{", false, 0},
      {"{} // comment", false, 0},            // comments are not JSON
      {"\"text\"", false, 0},
      {"{}", true, 0},
      {R"({"entries":{"u":"https://a.test/"}})", false, 0},  // not an array: not a history, kept aside
      {R"({"version":99,"entries":[1,"x",null,[],{"u":"ftp://a.test/"},{"u":"HTTPS://a.test/"},{}]})", true, 0},
      // Duplicates stay; order is file order.
      {R"({"entries":[{"u":"https://a.test/","s":"w"},{"u":"https://a.test/","s":"w"},{"u":"http://b.test/"}]})",
       true, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::optional<HistoryList> read = hs::FromJson(row.text);
    ASSERT_EQ(read.has_value(), row.present);
    if (read) {
      EXPECT_EQ(read->size(), row.count);
    }
  }
}

TEST(HistoryStore, TruncatedFilesFailCleanly) {
  const std::string text = hs::ToJson({{"https://a.test/", "T", "ws", 5, 2}, {"http://b.test/x", "", "w2", 6, 1}});
  // The loop stops one byte short of the full text. Each shorter prefix lacks the final brace, so
  // a partly written file can never pass for a shorter history.
  for (size_t n = 0; n < text.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(hs::FromJson(text.substr(0, n)));
  }
}

TEST(HistoryStore, FileRoundTrip) {
  test_support::TempDir dir;
  // ReadFile and WriteFile take the folder and add the name history.json themselves.
  EXPECT_FALSE(hs::ReadFile(dir.path()));  // missing file

  HistoryList entries;
  hs::RecordVisit(entries, "https://a.test/", "A \xE4\xB8\xAD", "ws1", 100);
  hs::RecordVisit(entries, "https://a.test/", "", "ws1", 200);
  hs::RecordVisit(entries, "http://b.test/?x=1#y", "B", "ws2", 150);
  ASSERT_TRUE(hs::WriteFile(dir.path(), hs::ToJson(entries)));
  std::optional<HistoryList> read = hs::ReadFile(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, entries);
  EXPECT_FALSE(std::filesystem::exists(dir / "history.json.tmp"));

  // Valid JSON of the wrong shape: a bare array is refused from a file just as it is from text.
  std::ofstream(dir / "history.json", std::ios::trunc) << "[{\"u\":\"https://a.test/\"}]";
  EXPECT_FALSE(hs::ReadFile(dir.path()));
  std::ofstream(dir / "history.json", std::ios::trunc) << "\x00\xFF garbage";
  EXPECT_FALSE(hs::ReadFile(dir.path()));

  // A user-data path that is a file cannot hold history.json.
  std::ofstream(dir / "plain-file") << "x";
  EXPECT_FALSE(hs::WriteFile(dir / "plain-file", "{}"));
}

}  // namespace
}  // namespace quorl
