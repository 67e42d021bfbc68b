// The extension bridge's handler as the engine drives it: who may call, what
// reaches the dispatcher, and what goes back on the wire, including the
// answers for a body that is too large and for a reply that never comes.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "browser/extension_bridge.h"
#include "support/engine_loop.h"

namespace {

using quorl::json;
namespace ext_bridge = quorl::ext_bridge;

const std::string kId = "abcdefghijklmnopabcdefghijklmnop";

class CountingCallback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override {}
  std::atomic<int> continued{0};
  IMPLEMENT_REFCOUNTING(CountingCallback);
};

struct Seen {
  std::string profileId, extensionId, method;
  json args;
};

struct Response {
  int status = 0;
  std::string statusText, mime, allowOrigin, body;
  bool hasAllowOrigin = false;
  int64_t length = -1;
};

class ExtensionBridgeTest : public ::testing::Test {
 protected:
  ~ExtensionBridgeTest() override {
    ext_bridge::SetDispatcher(nullptr);
    ext_bridge::SetReplyTimeoutForTesting(ext_bridge::kReplyTimeoutMs);
  }

  // A dispatcher that records the call and replies `reply` (none: never).
  void Dispatch(std::optional<json> reply) {
    ext_bridge::SetDispatcher([this, reply](const std::string& profileId, const std::string& extensionId,
                                            const std::string& method, const json& args,
                                            std::function<void(json)> answer) {
      seen_ = Seen{profileId, extensionId, method, args};
      if (reply) answer(*reply);
    });
  }

  // Runs one request through a handler of profile "space1" and reads the
  // whole response, waiting for a dispatched call's reply. `beforeUi` runs
  // between the request's arrival and the UI thread's turn.
  Response Run(const std::string& verb, const std::string& firstParty, const std::string& body,
               const std::string& url = "https://ombrix-bridge.invalid/tabs.query",
               const std::function<void()>& beforeUi = nullptr) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetFirstPartyForCookies(firstParty);
    if (!body.empty()) {
      CefRefPtr<CefPostData> post = CefPostData::Create();
      CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
      element->SetToBytes(body.size(), body.data());
      post->AddElement(element);
      request->SetPostData(post);
    }
    request->SetMethod(verb);
    CefRefPtr<CefResourceHandler> handler =
        ext_bridge::MakeHandlerFactory("space1")->Create(nullptr, nullptr, "https", request);
    CefRefPtr<CountingCallback> callback = new CountingCallback();
    bool handleNow = false;
    EXPECT_TRUE(handler->Open(request, handleNow, callback));
    if (beforeUi) beforeUi();
    if (!handleNow) {
      EXPECT_TRUE(test_support::RunUiUntil([&] { return callback->continued > 0; }));
    }
    Response out;
    CefRefPtr<CefResponse> response = CefResponse::Create();
    CefString redirect;
    handler->GetResponseHeaders(response, out.length, redirect);
    out.status = response->GetStatus();
    out.statusText = response->GetStatusText().ToString();
    out.mime = response->GetMimeType().ToString();
    CefResponse::HeaderMap headers;
    response->GetHeaderMap(headers);
    for (const auto& [name, value] : headers) {
      if (name.ToString() != "Access-Control-Allow-Origin") continue;
      out.hasAllowOrigin = true;
      out.allowOrigin = value.ToString();
    }
    char buffer[7];  // small, so reads continue across calls
    int read = 0;
    while (handler->Read(buffer, sizeof buffer, read, nullptr)) out.body.append(buffer, static_cast<size_t>(read));
    EXPECT_EQ(read, 0);
    return out;
  }

  test_support::EngineThreads engine_;
  std::optional<Seen> seen_;
};

TEST_F(ExtensionBridgeTest, FirstPartyMustBeExactlyAnExtensionOrigin) {
  struct Row {
    std::string firstParty;
    bool accepted;
  } rows[] = {
      {"chrome-extension://" + kId, true},
      {"chrome-extension://" + kId + "/", true},
      {"chrome-extension://" + kId + "/popup.html", false},
      {"chrome-extension://" + kId.substr(1) + "q", false},  // a letter beyond p
      {"chrome-extension://" + kId.substr(1), false},        // 31 letters
      {"chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", false},
      {"https://" + kId + "/", false},
      {"", false},
  };
  Dispatch(json{{"ok", 1}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firstParty);
    seen_.reset();
    const Response response = Run("POST", row.firstParty, "{}");
    EXPECT_EQ(response.status, row.accepted ? 200 : 403);
    EXPECT_EQ(response.body, row.accepted ? R"({"ok":1})" : R"({"error":"forbidden"})");
    EXPECT_EQ(seen_.has_value(), row.accepted);
    EXPECT_EQ(response.mime, "application/json");
    EXPECT_EQ(response.length, static_cast<int64_t>(response.body.size()));
  }
}

TEST_F(ExtensionBridgeTest, PreflightAndOtherVerbs) {
  Dispatch(json{{"ok", 1}});
  const Response preflight = Run("OPTIONS", "chrome-extension://" + kId + "/", "");
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.allowOrigin, "chrome-extension://" + kId);

  const Response webPreflight = Run("OPTIONS", "https://page.test/", "");
  EXPECT_EQ(webPreflight.status, 200);
  EXPECT_FALSE(webPreflight.hasAllowOrigin);

  for (const char* verb : {"GET", "PUT", "post"}) {
    SCOPED_TRACE(verb);
    const Response response = Run(verb, "chrome-extension://" + kId, "{}");
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.statusText, "Forbidden");
    EXPECT_EQ(response.allowOrigin, "chrome-extension://" + kId);
  }
  EXPECT_FALSE(seen_.has_value());
}

TEST_F(ExtensionBridgeTest, CallReachesTheDispatcherWithItsArguments) {
  Dispatch(json{{"ok", "é"}});
  const std::string origin = "chrome-extension://" + kId;
  const Response response = Run("POST", origin, "[1,2]", "https://ombrix-bridge.invalid/tabs.update?x=1#f");
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->profileId, "space1");
  EXPECT_EQ(seen_->extensionId, kId);
  EXPECT_EQ(seen_->method, "tabs.update");
  EXPECT_EQ(seen_->args, json::array({1, 2}));
  // Raw UTF-8, and the length counts bytes.
  EXPECT_EQ(response.body, "{\"ok\":\"\xC3\xA9\"}");
  EXPECT_EQ(response.length, 11);

  for (const char* body : {"", "not json"}) {
    SCOPED_TRACE(body);
    Run("POST", origin, body);
    EXPECT_EQ(seen_->args, json::object());
  }
}

TEST_F(ExtensionBridgeTest, RefusalsAndUnansweredCalls) {
  const std::string origin = "chrome-extension://" + kId;
  // No dispatcher: the browser is shutting down.
  EXPECT_EQ(Run("POST", origin, "{}").body, R"({"error":"unavailable"})");

  // A call that arrived just before its browser went: the dispatcher it
  // would have reached is gone and is not called after its owner.
  Dispatch(json{{"ok", 1}});
  const Response late = Run("POST", origin, "{}", "https://ombrix-bridge.invalid/tabs.query",
                            [] { ext_bridge::SetDispatcher(nullptr); });
  EXPECT_EQ(late.body, R"({"error":"unavailable"})");
  EXPECT_FALSE(seen_.has_value());

  // A body over the cap is refused without reaching the dispatcher.
  Dispatch(json{{"ok", 1}});
  const Response large = Run("POST", origin, std::string(ext_bridge::kMaxBodyBytes + 1, ' '));
  EXPECT_EQ(large.status, 403);
  EXPECT_EQ(large.body, R"({"error":"too large"})");
  EXPECT_FALSE(seen_.has_value());

  // A dispatcher that never replies: the call is answered with an error.
  ext_bridge::SetReplyTimeoutForTesting(20);
  Dispatch(std::nullopt);
  const Response lost = Run("POST", origin, "{}");
  EXPECT_EQ(lost.status, 200);
  EXPECT_EQ(lost.body, R"({"error":"timeout"})");
}

TEST(ExtensionBridgeIdTest, ExtensionIdFromFirstParty) {
  EXPECT_EQ(ext_bridge::ExtensionIdFromFirstParty("chrome-extension://" + kId + "/"), kId);
  EXPECT_EQ(ext_bridge::ExtensionIdFromFirstParty("chrome-extension://" + kId + "//"), "");
  EXPECT_EQ(ext_bridge::ExtensionIdFromFirstParty("chrome-extension:/" + kId), "");
}

}  // namespace
