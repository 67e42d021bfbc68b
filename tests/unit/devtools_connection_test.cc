// A DevTools connection hands each event to its session's handler; a
// session with a filter never sees (nor costs a parse for) the events the
// filter refuses, and text not laid out as Chromium writes events is
// parsed and delivered as before.
#include "engine/devtools_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_loop.h"
#include "support/scripted_devtools_transport.h"

namespace cef_engine {
namespace {

TEST(DevToolsConnectionTest, ASessionFilterDropsOnlyTheEventsItRefuses) {
  test_support::EngineThreads threads;
  test_support::ScriptedDevToolsTransport transport;
  DevToolsConnection connection(&transport);
  ASSERT_TRUE(connection.Start(nullptr));
  std::vector<std::string> page;
  std::vector<std::string> other;
  connection.SetEventHandler(
      "PAGE", [&](const std::string& method, const nlohmann::json&) { page.push_back(method); },
      [](const std::string& method) { return method != "Network.dataReceived"; });
  connection.SetEventHandler("OTHER",
                             [&](const std::string& method, const nlohmann::json&) { other.push_back(method); });

  const struct {
    const char* text;
    const char* delivered_to_page;  // "" when the page's handler must not see it
  } kCases[] = {
      {R"({"method":"Network.dataReceived","params":{"requestId":"1"},"sessionId":"PAGE"})", ""},
      {R"({"method":"Page.loadEventFired","params":{"timestamp":1},"sessionId":"PAGE"})", "Page.loadEventFired"},
      // Laid out otherwise (spaces, session first): parsed, so the
      // handler gets it whatever the filter says.
      {R"({"sessionId":"PAGE","method":"Network.dataReceived","params":{}})", "Network.dataReceived"},
      {R"({"method":"Network.dataReceived","params":{},"sessionId":"PAGE" })", "Network.dataReceived"},
      // A session id inside the parameters is not the message's.
      {R"({"method":"Network.dataReceived","params":{"x":{"y":1},"sessionId":"PAGE"}})", ""},
  };
  for (const auto& c : kCases) transport.Deliver(c.text);
  // Another session and a filtered-out method of it are unaffected.
  transport.Deliver(R"({"method":"Network.dataReceived","params":{},"sessionId":"OTHER"})");
  ASSERT_TRUE(test_support::RunUiUntil([&] { return !other.empty(); }));

  std::vector<std::string> expected;
  for (const auto& c : kCases) {
    if (*c.delivered_to_page) expected.push_back(c.delivered_to_page);
  }
  EXPECT_EQ(page, expected);
  EXPECT_EQ(other, std::vector<std::string>{"Network.dataReceived"});

  // Without a filter again, every event is delivered.
  connection.SetEventHandler("PAGE",
                             [&](const std::string& method, const nlohmann::json&) { page.push_back(method); });
  page.clear();
  transport.Deliver(kCases[0].text);
  ASSERT_TRUE(test_support::RunUiUntil([&] { return !page.empty(); }));
  EXPECT_EQ(page, std::vector<std::string>{"Network.dataReceived"});
  connection.Close();
}

}  // namespace
}  // namespace cef_engine
