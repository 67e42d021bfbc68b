// Results handed on as text: a SendRaw command gets the text of its result
// exactly as Chromium wrote it (never parsed and written out again), errors
// and a closed connection still answer it once, and parsed commands beside
// it are untouched.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/devtools_connection.h"
#include "support/engine_loop.h"
#include "support/scripted_devtools_transport.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
using test_support::RunUiUntil;

struct Answer {
  bool ok = false;
  // An owned copy, since the callback is handed a string_view and the answer is read after it
  // returns.
  std::string text;
};

class DevToolsConnectionRawTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running on a connection that did not start.
  void SetUp() override { ASSERT_TRUE(connection_.Start(nullptr)); }

  // Sends a raw command on the UI thread and delivers `reply(id)` for it.
  std::optional<Answer> Ask(const std::function<std::string(int id)>& reply) {
    std::optional<Answer> answer;
    int id = 0;
    id = connection_.SendRaw("S1", "Page.captureScreenshot", json::object(), [&](bool ok, std::string_view text) {
      answer = Answer{ok, std::string(text)};
    });
    // The id returned must be the one that went out, or the reply built from it would answer no
    // command.
    EXPECT_EQ(transport_.LastId(), id);
    // An empty function means no reply is delivered, so the answer is whatever came during
    // sending.
    if (!reply) return answer;
    // The reply is built before it is delivered, so a reply function may deliver other messages
    // ahead of its own.
    transport_.Deliver(reply(id));
    // A timeout is not reported here; it shows as an empty answer, which callers must check before
    // reading.
    RunUiUntil([&] { return answer.has_value(); }, 5000);
    return answer;
  }

  test_support::EngineThreads threads_;
  test_support::ScriptedDevToolsTransport transport_;
  // Declared last because it takes the transport's address; members are destroyed in reverse, so
  // the connection goes first.
  DevToolsConnection connection_{&transport_};
};

TEST_F(DevToolsConnectionRawTest, ResultsAndErrorsArriveAsWritten) {
  const std::string big(2 << 20, 'Q');
  struct Case {
    std::string name;
    std::function<std::string(int)> reply;
    bool ok;
    std::string text;
  };
  // The text must end at the brace that closes the result. In the spacing case a quoted string
  // holds an escaped quote and a brace, which must not end it early. A result cut off midway fails
  // with a substitute message instead of leaving its command waiting.
  const std::vector<Case> cases = {
      {"a result, with the session after it",
       [&](int id) { return "{\"id\":" + std::to_string(id) + ",\"result\":{\"data\":\"" + big + "\"},\"sessionId\":\"S1\"}"; },
       true, "{\"data\":\"" + big + "\"}"},
      {"spacing and escapes are kept",
       [](int id) { return "{\"id\":" + std::to_string(id) + ", \"result\" : {\"a\": \"x\\\"}\" }}"; }, true,
       "{\"a\": \"x\\\"}\" }"},
      {"an error", [](int id) { return "{\"id\":" + std::to_string(id) + ",\"error\":{\"code\":-32000,\"message\":\"no\"}}"; },
       false, "{\"code\":-32000,\"message\":\"no\"}"},
      {"the id written last is read through the parser",
       [](int id) { return "{\"result\":{\"b\":1},\"id\":" + std::to_string(id) + "}"; }, true, "{\"b\":1}"},
      {"a result that cannot be read still answers",
       [](int id) { return "{\"id\":" + std::to_string(id) + ",\"result\":{\"data\":\"cut"; }, false,
       "{\"message\":\"the result is unreadable\"}"},
  };
  for (const Case& c : cases) {
    const std::optional<Answer> answer = Ask(c.reply);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->ok, c.ok) << c.name;
    EXPECT_EQ(answer->text, c.text) << c.name;
  }
}

TEST_F(DevToolsConnectionRawTest, ParsedCommandsBesideRawOnesKeepTheirResults) {
  std::optional<json> parsed;
  int parsedId = 0;
  parsedId = connection_.Send("S1", "Runtime.evaluate", json::object(), [&](bool, const json& result) {
    parsed = result;
  });
  // Both commands are pending when the parsed one is answered, just ahead of the raw one. The
  // values 2 and 1 differ so that a mix-up of the two would show.
  const std::optional<Answer> raw = Ask([&](int id) {
    transport_.Deliver("{\"id\":" + std::to_string(parsedId) + ",\"result\":{\"value\":2}}");
    return "{\"id\":" + std::to_string(id) + ",\"result\":{\"value\":1}}";
  });
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->text, "{\"value\":1}");
  RunUiUntil([&] { return parsed.has_value(); }, 5000);
  EXPECT_EQ(parsed, json({{"value", 2}}));
}

TEST_F(DevToolsConnectionRawTest, ClosingAnswersAPendingRawCommandOnce) {
  int answers = 0;
  Answer last;
  connection_.SendRaw("S1", "Page.captureScreenshot", json::object(), [&](bool ok, std::string_view text) {
    ++answers;
    last = Answer{ok, std::string(text)};
  });
  connection_.Close();
  RunUiUntil([&] { return answers > 0; }, 5000);
  // The second close and the 100 ms of running the loop, whose condition is never true, give a
  // repeated answer time to arrive before the count is checked.
  connection_.Close();
  RunUiUntil([] { return false; }, 100);
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(json::parse(last.text)["message"], "DevTools connection closed");
}

}  // namespace
}  // namespace cef_engine
