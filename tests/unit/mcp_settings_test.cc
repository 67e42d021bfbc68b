// mcp.json reading with real files in a temporary folder.
#include <gtest/gtest.h>

#include <string>

#include "browser/file_util.h"
#include "browser/mcp_settings.h"
#include "browser/text_util.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

// Each row writes a small mcp.json into a temporary folder, loads it and compares the result with
// the expected settings. The first test covers which source decides the port and what counts as
// enabled, the second which stored tokens survive loading. The environment value is passed as an
// argument, so the process environment is not changed here.
TEST(McpSettingsTest, PortAndEnabledFromFileAndEnvironment) {
  struct Row {
    const char* file;
    const char* env;  // null: unset
    int port;
    bool enabled;
  };
  // The environment value beats the file, and configuredPort beats port. An unusable winner gives
  // 19527 rather than the next source: "abc" does not fall back to the file's 20000. 1024 and
  // 65535 are refused, while 65534 passes.
  const Row rows[] = {
      {R"({"port":20000,"configuredPort":30000,"enabled":true})", nullptr, 30000, true},
      {R"({"port":20000})", nullptr, 20000, false},
      {R"({"port":1024})", nullptr, 19527, false},
      {R"({"port":65535})", nullptr, 19527, false},
      {R"({"configuredPort":65534})", nullptr, 65534, false},
      {R"({"port":19600.9})", nullptr, 19600, false},
      {R"({"port":"19600","enabled":"true"})", nullptr, 19527, false},
      {R"({"port":4294987296})", nullptr, 19527, false},  // no wrap to 20000
      {R"({"port":20000})", "19600", 19600, false},
      {R"({"port":20000})", "abc", 19527, false},
      {R"([1,2])", "19600", 19600, false},
      {"not json", nullptr, 19527, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    test_support::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "mcp.json", row.file));
    const McpSettings settings = LoadMcpSettings(dir / "mcp.json", row.env);
    EXPECT_EQ(settings.configuredPort, row.port);
    EXPECT_EQ(settings.enabled, row.enabled);
    // No row stores a token, so loading must supply a valid one even for "not json".
    EXPECT_TRUE(IsValidMcpToken(settings.token));
  }
}

TEST(McpSettingsTest, StoredTokenKeptOnlyWhenWellFormed) {
  const std::string upper(64, 'A');
  struct Row {
    std::string token;
    bool kept;
  };
  // Uppercase digits are kept unchanged; the last row has the right length but one non-hex
  // character.
  const Row rows[] = {
      {upper, true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    test_support::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "mcp.json", "{\"token\":\"" + row.token + "\"}"));
    const std::string token = LoadMcpSettings(dir / "mcp.json", nullptr).token;
    if (row.kept) {
      EXPECT_EQ(token, row.token);
    } else {
      EXPECT_NE(token, row.token);
      // An empty token would pass this check too, hence the length check after it.
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(token.size(), 64u);
    }
  }
  EXPECT_NE(SecureRandomHex(32), SecureRandomHex(32));
}

}  // namespace
}  // namespace quorl
