// The cookie merge of a session: what each jar must write and remove so all
// jars agree, without undoing a removal and without changing any cookie's
// scope.
#include "browser/cookie_merge.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorl {
namespace {

CefCookie Cookie(const std::string& name, const std::string& value, const std::string& domain = "a.test",
                 const std::string& path = "/", const std::string& partition = "") {
  CefCookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.domain = domain;
  cookie.path = path;
  cookie.partition_key = partition;
  return cookie;
}

// Cookies are filed under their CookieKey, so two with the same key collapse into the later one.
CookieJar Jar(std::initializer_list<CefCookie> cookies) {
  CookieJar jar;
  for (const CefCookie& cookie : cookies) jar[CookieKey(cookie)] = cookie;
  return jar;
}

// "name=value" of each cookie, sorted, for readable expectations.
std::vector<std::string> Pairs(const std::vector<CefCookie>& cookies) {
  // Sorting hides the order a jar iterates in, so expected lists must be sorted too. Scope is not
  // printed: cookies that differ just in scope need different values to be told apart here.
  std::vector<std::string> pairs;
  for (const CefCookie& cookie : cookies) pairs.push_back(cookie.name.ToString() + "=" + cookie.value.ToString());
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}
std::vector<std::string> Pairs(const CookieJar& jar) {
  std::vector<CefCookie> cookies;
  for (const auto& [key, cookie] : jar) cookies.push_back(cookie);
  return Pairs(cookies);
}

using Strings = std::vector<std::string>;

// Both jars join with the flag false and an empty ledger, so a cookie missing from one is no sign
// of a removal and the result is the union. The first jar listed is the asking one, so its sid
// wins.
TEST(CookieMergeTest, FirstMergeJoinsEveryJarAndTheAskingJarWinsConflicts) {
  const CookieMergePlan plan = PlanCookieMerge(
      {}, {},
      {{"group", false, Jar({Cookie("sid", "group"), Cookie("g", "1")})},
       {"space", false, Jar({Cookie("sid", "space"), Cookie("s", "1")})}});
  EXPECT_EQ(Pairs(plan.ledger), (Strings{"g=1", "s=1", "sid=group"}));
  EXPECT_EQ(Pairs(plan.writes.at("group")), (Strings{"s=1"}));
  EXPECT_EQ(Pairs(plan.writes.at("space")), (Strings{"g=1", "sid=group"}));
  // at() throws for a missing key, so a jar with nothing to remove must still have an entry.
  EXPECT_TRUE(plan.removals.at("group").empty());
  EXPECT_TRUE(plan.removals.at("space").empty());
}

TEST(CookieMergeTest, ARemovalInOneJarIsNeverCopiedBackFromASibling) {
  // The flag true marks a jar that already shares this ledger. That is what makes a cookie in the
  // ledger but not in the jar count as removed.
  const CookieJar ledger = Jar({Cookie("sid", "1"), Cookie("keep", "1")});
  // The group logged out (sid gone); the space still holds sid and is the one
  // asking, as when one of its pages finishes loading first.
  const CookieMergePlan plan =
      PlanCookieMerge(ledger, {}, {{"space", true, ledger}, {"group", true, Jar({Cookie("keep", "1")})}});
  EXPECT_EQ(Pairs(plan.ledger), (Strings{"keep=1"}));
  EXPECT_EQ(Pairs(plan.removals.at("space")), (Strings{"sid=1"}));
  // The space is listed first and holds sid, yet its copy is not written back: a removal outranks
  // the order of the jars.
  EXPECT_TRUE(plan.writes.at("group").empty());
  EXPECT_EQ(plan.tombstones.count(CookieKey(Cookie("sid", "1"))), 1u);
}

TEST(CookieMergeTest, AJarJoiningLateBringsNewCookiesButNotStaleOnes) {
  const CookieJar tombstones = Jar({Cookie("sid", "old")});
  const CookieJar ledger = Jar({Cookie("pref", "dark")});
  // Forgotten while the session logged out and changed a preference; it
  // still holds the old login and the old preference, plus a new cookie.
  const CookieMergePlan plan = PlanCookieMerge(
      ledger, tombstones,
      {{"group", false, Jar({Cookie("sid", "old"), Cookie("pref", "light"), Cookie("fresh", "1")})},
       {"space", true, ledger}});
  // sid=old matches its tombstone and is dropped, pref=light loses to the ledger although the
  // group is listed first, and fresh is in neither record, so it spreads.
  EXPECT_EQ(Pairs(plan.ledger), (Strings{"fresh=1", "pref=dark"}));
  EXPECT_EQ(Pairs(plan.removals.at("group")), (Strings{"sid=old"}));
  EXPECT_EQ(Pairs(plan.writes.at("group")), (Strings{"pref=dark"}));
  EXPECT_EQ(Pairs(plan.writes.at("space")), (Strings{"fresh=1"}));

  // A new login under a removed name is not stale.
  const CookieMergePlan relogin =
      PlanCookieMerge(ledger, tombstones, {{"group", false, Jar({Cookie("sid", "new")})}, {"space", true, ledger}});
  EXPECT_EQ(Pairs(relogin.writes.at("space")), (Strings{"sid=new"}));
  // The value differs from the tombstone's, so the cookie is live again and its tombstone must go.
  EXPECT_EQ(relogin.tombstones.count(CookieKey(Cookie("sid", "new"))), 0u);
}

TEST(CookieMergeTest, CookiesThatDifferOnlyInScopeAreKeptApart) {
  const CookieMergePlan plan = PlanCookieMerge(
      {}, {},
      {{"a", false,
        Jar({Cookie("sid", "host", "a.test"), Cookie("sid", "domain", ".a.test"),
             Cookie("sid", "partitioned", "a.test", "/", "{\"topLevelSite\":\"https://top.test\"}"),
             Cookie("sid", "deep", "a.test", "/app")})},
       {"b", false, {}}});
  // The new, empty jar must receive all four. A key that left out domain, path or partition would
  // merge two of them and shorten this list.
  EXPECT_EQ(Pairs(plan.writes.at("b")), (Strings{"sid=deep", "sid=domain", "sid=host", "sid=partitioned"}));
}

TEST(CookieMergeTest, WriteFormKeepsEachCookiesScope) {
  struct Row {
    const char* probe;
    std::string domain, path;
    bool secure;
    bool ok;
    std::string url, form_domain;
  };
  const Row rows[] = {
      {"host-only stays host-only", "a.test", "/app", false, true, "http://a.test/app", ""},
      {"domain cookie keeps its dot", ".a.test", "/", true, true, "https://a.test/", ".a.test"},
      {"__Host- style: secure, root path, no domain", "login.a.test", "/", true, true, "https://login.a.test/", ""},
      {"empty path becomes the root", ".a.test", "", false, true, "http://a.test/", ".a.test"},
      {"no domain at all", "", "/", false, false, "", ""},
      {"only a dot", ".", "/", false, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.probe);
    CefCookie cookie = Cookie("__Host-sid", "1", row.domain, row.path, "{\"topLevelSite\":\"https://top.test\"}");
    cookie.secure = row.secure;
    std::string url;
    CefCookie form;
    ASSERT_EQ(CookieWriteForm(cookie, &url, &form), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(url, row.url);
    // A host-only cookie must have an empty domain here, since naming one when setting a cookie
    // turns it into a domain cookie.
    EXPECT_EQ(form.domain.ToString(), row.form_domain);
    EXPECT_EQ(form.partition_key.ToString(), cookie.partition_key.ToString());
    // An empty path becomes "/" in the URL alone; the form keeps it empty.
    EXPECT_EQ(form.path.ToString(), row.path);
  }
}

}  // namespace
}  // namespace quorl
