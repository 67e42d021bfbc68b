// The DevTools window's relay between a frontend (a real WebSocket client on
// loopback) and a page session on a scripted DevTools connection: the
// frontend's ids come back on their answers, sessions the frontend attached
// are relayed with their id, sessions it did not attach are refused without
// reaching the browser, and either side's end tears the other down.
#include "engine/devtools_frontend_relay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "engine/devtools_connection.h"
#include "platform/tcp_socket.h"
#include "support/engine_loop.h"
#include "support/scripted_devtools_transport.h"
#include "support/websocket_client.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
using test_support::RunUiUntil;

constexpr int kWaitMs = 10000;

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = std::make_unique<DevToolsConnection>(&transport_);
    ASSERT_TRUE(connection_->Start(nullptr));
    relay_ = std::make_unique<DevToolsFrontendRelay>(connection_->GetWeakPtr(), "PAGE", [this] { ++ended_; });
    ASSERT_TRUE(relay_->Start());
    const json attach = transport_.LastCall("Target.attachToTarget");
    ASSERT_EQ(attach["params"], json({{"targetId", "PAGE"}, {"flatten", true}}));
    transport_.DeliverMessage({{"id", attach["id"]}, {"result", {{"sessionId", "FRONTEND"}}}});

    const std::string url = relay_->FrontendUrl();
    const std::string prefix = "devtools://devtools/bundled/inspector.html?ws=127.0.0.1:";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string address = url.substr(prefix.size());
    port_ = std::stoi(address.substr(0, address.find('/')));
    path_ = address.substr(address.find('/'));
    client_ = test_support::OpenWebSocket(port_, path_, "devtools://devtools", kWaitMs);
    ASSERT_GE(client_, 0);
  }

  void TearDown() override {
    relay_.reset();
    if (client_ >= 0) ::close(client_);
  }

  void FrontendSends(const json& message) {
    ASSERT_TRUE(platform::SendAll(client_, test_support::ClientFrame(0x81, message.dump()), kWaitMs));
  }

  // The next message the frontend gets; pumps the UI meanwhile, since the
  // relay answers from there.
  json FrontendReceives() {
    test_support::ServerFrame frame;
    std::atomic<bool> read{false};
    std::thread reader([&] {
      frame = test_support::ReadServerFrame(client_, kWaitMs);
      read = true;
    });
    RunUiUntil([&] { return read.load(); }, kWaitMs * 2);
    reader.join();
    return frame.first_byte == 0x81 ? json::parse(frame.payload) : json();
  }

  // The call the browser got for `method`, once the relay has sent it.
  json BrowserGets(const std::string& method) {
    json call;
    RunUiUntil([&] { return !(call = transport_.LastCall(method)).is_null(); }, kWaitMs);
    return call;
  }

  test_support::EngineThreads threads_;
  test_support::ScriptedDevToolsTransport transport_;
  std::unique_ptr<DevToolsConnection> connection_;
  std::unique_ptr<DevToolsFrontendRelay> relay_;
  int ended_ = 0;
  int port_ = 0;
  std::string path_;
  int client_ = -1;
};

TEST_F(RelayTest, CallsKeepTheFrontendsIdsAndChildSessionsAreRelayed) {
  FrontendSends({{"id", 7}, {"method", "Runtime.evaluate"}, {"params", {{"expression", "1+1"}}}});
  const json call = BrowserGets("Runtime.evaluate");
  ASSERT_FALSE(call.is_null());
  EXPECT_EQ(call["sessionId"], "FRONTEND");
  EXPECT_EQ(call["params"]["expression"], "1+1");
  transport_.DeliverMessage({{"id", call["id"]}, {"sessionId", "FRONTEND"}, {"result", {{"value", 2}}}});
  EXPECT_EQ(FrontendReceives(), json({{"id", 7}, {"result", {{"value", 2}}}}));

  // A frame the frontend auto-attached: its event reaches the frontend as is,
  // then the frontend's calls on it go to that session and answer with it.
  transport_.DeliverMessage({{"sessionId", "FRONTEND"},
                      {"method", "Target.attachedToTarget"},
                      {"params", {{"sessionId", "CHILD"}, {"targetInfo", {{"type", "iframe"}}}}}});
  const json attached = FrontendReceives();
  EXPECT_EQ(attached["method"], "Target.attachedToTarget");
  EXPECT_FALSE(attached.contains("sessionId"));
  FrontendSends({{"id", 8}, {"sessionId", "CHILD"}, {"method", "Runtime.enable"}});
  const json childCall = BrowserGets("Runtime.enable");
  ASSERT_FALSE(childCall.is_null());
  EXPECT_EQ(childCall["sessionId"], "CHILD");
  transport_.DeliverMessage({{"sessionId", "CHILD"}, {"method", "Runtime.executionContextCreated"}, {"params", json::object()}});
  EXPECT_EQ(FrontendReceives(), json({{"sessionId", "CHILD"},
                                      {"method", "Runtime.executionContextCreated"},
                                      {"params", json::object()}}));
  transport_.DeliverMessage({{"id", childCall["id"]}, {"sessionId", "CHILD"}, {"error", {{"message", "gone"}}}});
  EXPECT_EQ(FrontendReceives(), json({{"id", 8}, {"error", {{"message", "gone"}}}, {"sessionId", "CHILD"}}));
}

TEST_F(RelayTest, TheElementAtTheInspectPointIsRevealedOnceTheFrontendHasTheDocument) {
  relay_->InspectElementAt(30, 40);
  FrontendSends({{"id", 3}, {"method", "DOM.getDocument"}});
  const json getDocument = BrowserGets("DOM.getDocument");
  ASSERT_FALSE(getDocument.is_null());
  EXPECT_TRUE(transport_.LastCall("DOM.getNodeForLocation").is_null()) << "asked before the frontend had the document";
  transport_.DeliverMessage({{"id", getDocument["id"]}, {"sessionId", "FRONTEND"}, {"result", {{"root", {{"nodeId", 1}}}}}});
  EXPECT_EQ(FrontendReceives()["id"], 3);

  const json atPoint = BrowserGets("DOM.getNodeForLocation");
  ASSERT_FALSE(atPoint.is_null());
  EXPECT_EQ(atPoint["sessionId"], "FRONTEND");
  EXPECT_EQ(atPoint["params"]["x"], 30);
  EXPECT_EQ(atPoint["params"]["y"], 40);
  transport_.DeliverMessage({{"id", atPoint["id"]}, {"sessionId", "FRONTEND"}, {"result", {{"backendNodeId", 12}}}});
  EXPECT_EQ(FrontendReceives(),
            json({{"method", "Overlay.inspectNodeRequested"}, {"params", {{"backendNodeId", 12}}}}));

  // Only once: a later document (a reload of the panel) reveals nothing.
  const size_t asked = transport_.sent().size();
  FrontendSends({{"id", 4}, {"method", "DOM.getDocument"}});
  ASSERT_TRUE(RunUiUntil([&] { return transport_.sent().size() == asked + 1; }, kWaitMs));
  const json again = transport_.sent().back();
  ASSERT_EQ(again["method"], "DOM.getDocument");
  transport_.DeliverMessage({{"id", again["id"]}, {"sessionId", "FRONTEND"}, {"result", json::object()}});
  EXPECT_EQ(FrontendReceives()["id"], 4);
  EXPECT_EQ(transport_.sent().size(), asked + 1);
}

TEST_F(RelayTest, SessionsTheFrontendDidNotAttachAreRefused) {
  const size_t before = transport_.sent().size();
  // The engine's own page session, say: never the frontend's to drive.
  FrontendSends({{"id", 9}, {"sessionId", "ENGINE-PAGE"}, {"method", "Runtime.evaluate"}});
  const json refusal = FrontendReceives();
  EXPECT_EQ(refusal["id"], 9);
  EXPECT_EQ(refusal["error"]["code"], -32001);
  EXPECT_EQ(transport_.sent().size(), before);
}

TEST_F(RelayTest, FrontendLeavingEndsTheRelayAndTheSessionIsDetached) {
  ASSERT_TRUE(platform::SendAll(client_, test_support::ClientFrame(0x88, std::string("\x03\xe8", 2)), kWaitMs));
  EXPECT_TRUE(RunUiUntil([&] { return ended_ == 1; }, kWaitMs));
  relay_.reset();
  const json detach = transport_.LastCall("Target.detachFromTarget");
  ASSERT_FALSE(detach.is_null());
  EXPECT_EQ(detach["params"], json({{"sessionId", "FRONTEND"}}));
}

}  // namespace
}  // namespace cef_engine
