// Reading one member of a protocol message without parsing the rest.
#include "platform/json_raw.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// A found value is compared with its source text, so quotes, inner spaces and number spelling must
// survive. A missing outer brace does no harm once the wanted value is complete, while a missing
// comma before the key gives nullopt.
TEST(PlatformJsonRawTest, FindsTopLevelMembersAsWritten) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"id":7,"result":{"data":"iVBOR"},"sessionId":"S"})", "result", R"({"data":"iVBOR"})"},
      {R"({"id":7,"result":{"data":"iVBOR"},"sessionId":"S"})", "sessionId", R"("S")"},
      {R"({"id":7,"error":{"code":-32000,"message":"no"}})", "error", R"({"code":-32000,"message":"no"})"},
      {R"( { "id" : 7 , "result" : [1, {"x": "]}"}] } )", "result", R"([1, {"x": "]}"}])"},
      {R"({"id":7,"result":true})", "result", "true"},
      {R"({"id":-12.5e3,"result":null})", "id", "-12.5e3"},
      // Look-alikes inside strings and nested objects are no members.
      {R"({"a":"\"result\":1","b":{"result":2},"result":3})", "result", "3"},
      {R"({"a":"ends in a backslash\\","result":4})", "result", "4"},
      {R"({"a":{"result":2}})", "result", std::nullopt},
      // Not an object, or cut short before the member's value ends.
      {R"(["result",1])", "result", std::nullopt},
      {R"({"id":7,"result":{"data":"iVB)", "result", std::nullopt},
      {R"({"id":7,"result":{"data":"iVBOR"})", "result", R"({"data":"iVBOR"})"},
      {R"({"id":7 "result":1})", "result", std::nullopt},
      {"", "result", std::nullopt},
  };
  for (const Case& c : cases) {
    // The string_view owns no text, so it is copied into a std::string to match the type of want.
    const std::optional<std::string_view> got = platform::RawJsonMember(c.text, c.key);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want) << c.text;
  }
}

TEST(PlatformJsonRawTest, StringLiteralsDecodeLikeTheParser) {
  EXPECT_EQ(platform::RawJsonString(R"("iVBORw0KGgo+/=")"), "iVBORw0KGgo+/=");
  EXPECT_EQ(platform::RawJsonString(R"("a\/b\"c\\d\u00e9")"), "a/b\"c\\d\xc3\xa9");
  // An empty literal is a valid, empty string, distinct from the nullopt that malformed input
  // gives.
  EXPECT_EQ(platform::RawJsonString(R"("")"), "");
  for (const char* bad : {"", "\"", "\"open", "\"a\"b\"", "12", "{\"a\":1}"}) {
    EXPECT_EQ(platform::RawJsonString(bad), std::nullopt) << bad;
  }
}

TEST(PlatformJsonRawTest, MegabyteStringPassesThroughUnchanged) {
  std::string data(3 << 20, 'A');
  // Marks at 0, 97, 194 and so on make a shifted or misplaced stretch visible, which a run of
  // equal letters would hide.
  for (size_t i = 0; i < data.size(); i += 97) data[i] = '+';
  const std::string message = nlohmann::json{{"id", 1}, {"result", {{"data", data}}}}.dump();
  const std::optional<std::string_view> result = platform::RawJsonMember(message, "result");
  ASSERT_TRUE(result);
  // The first result is itself an object's text, so it can be searched again. The member found
  // still has its quotes, which RawJsonString removes.
  const std::optional<std::string_view> member = platform::RawJsonMember(*result, "data");
  ASSERT_TRUE(member);
  EXPECT_EQ(platform::RawJsonString(*member), data);
}

}  // namespace
