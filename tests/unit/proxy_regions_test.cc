#include "browser/proxy_regions.h"

#include <gtest/gtest.h>

namespace quorl {
namespace {

TEST(DetectRegion, Table) {
  struct Row { std::string name; std::string server; std::string expected; };
  const Row rows[] = {
      {"🇭🇰 香港 01", "", "HK"},
      {"hk-01", "", "HK"},                         // "HK-" after upper-casing
      {"US", "", "US"},                            // " US " thanks to the added blanks
      {"Premium USA 3", "", "US"},
      {"USA01", "", "US"},
      {"Plus 1", "", ""},                          // " US " needs blanks on both sides
      {"HK-JP relay", "", "HK"},                   // first row wins
      {"", "node-sg.example.test", "SG"},          // the server is searched too
      {"", "", ""},
      {"台灣 TPE", "", "TW"},
      {"Tokyo", "", "JP"},
      {"[DE] 1", "", "DE"},
      {"fra1", "", "DE"},                          // an airport code next to a digit
      {"relay", "fra.example.test", "DE"},
      {"土耳其 1", "", "TR"},
      {"迪拜", "", "AE"},
      // Short Latin codes do not match inside longer Latin words.
      {"🇫🇷 France 01", "", "FR"},
      {"France", "", "FR"},
      {"America-1", "", ""},                       // not "CA-"
      {"Business line", "", ""},                   // not "SIN"
      {"Relax", "", ""},                           // not "LAX"
      {"Streams", "", ""},                         // not "AMS"
      {"node-dedicated", "", ""},                  // not "-DE"
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " / " + row.server);
    EXPECT_EQ(DetectRegion(row.name, row.server), row.expected);
  }
}

TEST(RegionFlag, CodesAndGlobe) {
  EXPECT_EQ(RegionFlag("jp"), "🇯🇵");
  EXPECT_EQ(RegionFlag("HK"), "🇭🇰");
  for (const char* other : {"", "X", "XYZ", "1A", "h\xc3"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(RegionFlag(other), "🌐");
  }
}

TEST(StripEmoji, Table) {
  struct Row { std::string name; std::string expected; };
  const Row rows[] = {
      {"🇯🇵 Tokyo 01", "Tokyo 01"},
      {"🇯🇵🇭🇰", "🇯🇵🇭🇰"},                            // only emoji: unchanged
      {"Fast ⚡\xef\xb8\x8f node", "Fast  node"},   // dingbat plus variation selector
      {"a\xe2\x80\x8d" "b", "ab"},                  // zero-width joiner
      {"name\xf0", "name\xf0"},                     // a lone lead byte at the end stays
      {"x\xf0\x9f\x98", "x\xf0\x9f\x98"},           // cut sequence stays
      {"香港 01", "香港 01"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(StripEmoji(row.name), row.expected);
  }
}

}  // namespace
}  // namespace quorl
