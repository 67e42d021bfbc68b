// An extension's service worker posting to an https pseudo-host: the
// request reaches the context's factory with its body and the extension as
// first party, and the answer goes back to the worker.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "engine/cef_command_line.h"
#include "engine/cef_request_context.h"
#include "engine/cef_stream_resource_handler.h"
#include "engine/context_host.h"
#include "support/engine_test_env.h"
#include "support/temp_dir.h"

namespace {

using test_support::RunUntil;

// Answers every request alike and notes what the last POST carried, for the test to read under the
// same mutex.
class BridgeFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override {
    std::string body;
    if (CefRefPtr<CefPostData> post = request->GetPostData()) body = post->Flatten();
    std::lock_guard<std::mutex> lock(mutex);
    // Requests with another method get the reply too, but leave the noted values alone.
    if (request->GetMethod().ToString() == "POST") {
      // All three values are set under one lock, so a reader that finds this one filled can rely
      // on the other two.
      seen = request->GetURL().ToString() + " " + body;
      first_party = request->GetFirstPartyForCookies().ToString();
      no_browser = !browser;
    }
    const std::string reply = R"({"ok":true})";
    CefResponse::HeaderMap headers = {{"Access-Control-Allow-Origin", "*"}};
    return new CefStreamResourceHandler(200, "OK", "application/json", headers,
                                        CefStreamReader::CreateForData(reply.data(), reply.size()));
  }
  std::mutex mutex;
  std::string seen;
  std::string first_party;
  bool no_browser = false;
  IMPLEMENT_REFCOUNTING(BridgeFactory);
};

TEST(ExtensionBridgeTest, WorkerPostReachesTheFactoryWithBodyAndExtensionOrigin) {
  // The extension lives for the rest of the suite: contexts started later
  // load it too (its post then finds no factory and fails quietly).
  static test_support::TempDir* dir = new test_support::TempDir();
  // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
  // is complete before a context loads the folder.
  std::ofstream(*dir / "manifest.json") << R"({"manifest_version": 3, "name": "bridge test", "version": "1",
    "host_permissions": ["https://bridge.test.invalid/*"], "background": {"service_worker": "worker.js"}})";
  // A text/plain body is one that CORS lets a POST carry without a preflight request.
  std::ofstream(*dir / "worker.js")
      << "fetch('https://bridge.test.invalid/tabs.query', {method: 'POST', headers: {'content-type': "
         "'text/plain'}, body: '{\"active\":true}'}).then(r => r.text()).then(t => { self.answer = t; });\n";
  CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", dir->path().string());

  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  CefRefPtr<BridgeFactory> factory = new BridgeFactory();
  // Registered before the host is started, because the worker posts as soon as its script runs and
  // does not try again.
  ASSERT_TRUE(context->RegisterSchemeHandlerFactory("https", "bridge.test.invalid", factory));
  std::shared_ptr<cef_engine::ContextHost> host = context->EnsureHost();
  bool started = false;
  // A start that reports failure leaves the flag false, so the wait below runs out and the test
  // fails there.
  host->WhenStarted([&](bool ok) { started = ok; });
  ASSERT_TRUE(RunUntil([&] { return started; }, 30000));
  ASSERT_TRUE(RunUntil(
      [&] {
        // Taken anew for each check and released between them, so the factory can get the mutex to
        // note the request.
        std::lock_guard<std::mutex> lock(factory->mutex);
        return !factory->seen.empty();
      },
      30000))
      << "the worker's request never reached the factory";
  std::lock_guard<std::mutex> lock(factory->mutex);
  EXPECT_EQ(factory->seen, R"(https://bridge.test.invalid/tabs.query {"active":true})");
  EXPECT_TRUE(factory->no_browser);
  // "chrome-extension://" + 32 letters a-p + "/".
  ASSERT_EQ(factory->first_party.size(), 19u + 32u + 1u) << factory->first_party;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(factory->first_party.rfind("chrome-extension://", 0), 0u);
  // The prefix takes indexes 0 to 18 and the id 19 to 50. The first character outside a-p must
  // therefore be the closing slash at 19 + 32 = 51; an earlier hit would mean a wrong letter in
  // the id.
  EXPECT_EQ(factory->first_party.find_first_not_of("abcdefghijklmnop", 19), 51u);
}

}  // namespace
