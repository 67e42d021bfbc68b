// Navigations to a scheme Chromium hands to the system, on a real Chromium:
// a link in a cross-origin iframe clicked with real mouse input reaches the
// client with the iframe's frame, its URL and a user gesture; the same
// frame navigating from script without a click is reported without one.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "engine/cef_browser_view.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"

namespace {

using test_support::RunUntil;

// One request for the external scheme, as one of two callbacks saw it. OnBeforeBrowse supplies
// every field; OnProtocolExecution is given no gesture, so entries from there carry a fixed false
// in user_gesture, and only entries in browsed can tell a click from a script.
struct ExternalRequest {
  std::string url;
  std::string frame_id;
  std::string frame_url;
  bool main_frame = false;
  bool user_gesture = false;
};

// What reached OnProtocolExecution (IO thread).
struct ExecutedLog {
  // Guards requests, which the IO thread appends to while the test reads it through Executed().
  std::mutex mutex;
  std::vector<ExternalRequest> requests;
};

class ProtocolRecorder : public CefResourceRequestHandler {
 public:
  // Shares ownership of the log, so a callback that arrives after the client is gone still writes
  // to live memory.
  explicit ProtocolRecorder(std::shared_ptr<ExecutedLog> log) : log_(std::move(log)) {}
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                           bool& allow_os_execution) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    // The initializer is positional and must follow the field order of ExternalRequest. A request
    // without a frame is recorded with empty frame strings and main_frame false.
    // allow_os_execution keeps the value it came in with.
    log_->requests.push_back({request->GetURL().ToString(), frame ? frame->GetIdentifier().ToString() : "",
                              frame ? frame->GetURL().ToString() : "", frame && frame->IsMain(), false});
  }

 private:
  std::shared_ptr<ExecutedLog> log_;
  IMPLEMENT_REFCOUNTING(ProtocolRecorder);
};

// Records the external-scheme requests: OnBeforeBrowse on the UI thread,
// OnProtocolExecution on the IO thread.
class ExternalSchemeClient : public test_support::RecordingClient {
 public:
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override {
    const std::string url = request->GetURL().ToString();
    // rfind with position 0 can match only at the start, so this is a prefix test. The http loads
    // of both pages stay out of the list, which lets the test wait for exact counts.
    if (url.rfind("ombrixtest-app:", 0) == 0) {
      browsed.push_back({url, frame->GetIdentifier().ToString(), frame->GetURL().ToString(), frame->IsMain(),
                         user_gesture});
    }
    // False lets the navigation go on; cancelling it here would keep it from reaching
    // OnProtocolExecution.
    return false;
  }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request, bool is_navigation,
                                                                 bool is_download, const CefString& request_initiator,
                                                                 bool& disable_default_handling) override {
    // Null leaves other requests to the default handling. recorder_ is set at construction and not
    // reassigned, so reading it here takes no lock.
    return request->GetURL().ToString().rfind("ombrixtest-app:", 0) == 0 ? recorder_ : nullptr;
  }

  std::vector<ExternalRequest> Executed() {
    // The copy is made under the lock, so callers can index the result while the IO thread
    // appends.
    std::lock_guard<std::mutex> lock(log_->mutex);
    return log_->requests;
  }

  std::vector<ExternalRequest> browsed;  // UI thread

 private:
  // Must stay declared before recorder_, whose initializer copies this pointer.
  std::shared_ptr<ExecutedLog> log_ = std::make_shared<ExecutedLog>();
  CefRefPtr<ProtocolRecorder> recorder_ = new ProtocolRecorder(log_);
  IMPLEMENT_REFCOUNTING(ExternalSchemeClient);
};

TEST(ExternalProtocolEngineTest, RequestsCarryTheRequestingFrameAndItsOwnGesture) {
  // The top page frames a page of another origin (another port).
  test_support::LoopbackHttpServer framed([](const test_support::HttpRequest&,
                                             test_support::HttpConnection& connection) {
    connection.Respond(200,
                       "<body style='margin:0'>"
                       "<a id=link href='ombrixtest-app:clicked' style='display:block;width:200px;height:100px'>"
                       "open</a><script>addEventListener('message', () => {"
                       "location.href = 'ombrixtest-app:scripted'; });</script></body>",
                       "text/html");
  });
  // Matched later against the frames' URLs to find the iframe, so it must equal the src below
  // exactly.
  const std::string frameUrl = framed.Url("/frame");
  test_support::LoopbackHttpServer server([frameUrl](const test_support::HttpRequest&,
                                                     test_support::HttpConnection& connection) {
    connection.Respond(200,
                       "<body style='margin:0'><iframe src='" + frameUrl +
                           "' style='border:0;width:300px;height:200px;display:block'></iframe></body>",
                       "text/html");
  });
  CefRefPtr<ExternalSchemeClient> client = new ExternalSchemeClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, server.Url("/top"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
  CefRefPtr<CefBrowser> browser = client->browser;
  CefRefPtr<CefFrame> iframe;
  // The top document becomes "complete" only after its iframe has loaded, so by then the iframe's
  // message listener exists. A message posted earlier could be lost.
  ASSERT_TRUE(RunUntil([&] {
    std::vector<CefString> ids;
    browser->GetFrameIdentifiers(ids);
    for (const CefString& id : ids) {
      CefRefPtr<CefFrame> frame = browser->GetFrameByIdentifier(id);
      if (frame && frame->GetURL().ToString() == frameUrl) iframe = frame;
    }
    return iframe && test_support::EvaluateInPage(browser, "document.readyState") == "complete";
  }, 30000)) << [&] {
    // Runs only when the wait fails, and lists each frame as id=url.
    std::string seen;
    std::vector<CefString> ids;
    browser->GetFrameIdentifiers(ids);
    for (const CefString& id : ids) seen += id.ToString() + "=" + browser->GetFrameByIdentifier(id)->GetURL().ToString() + " ";
    return seen;
  }();
  const std::string iframeId = iframe->GetIdentifier().ToString();

  // Script in the iframe, with no click anywhere yet: no gesture.
  test_support::EvaluateInPage(browser, "document.querySelector('iframe').contentWindow.postMessage('go', '*')");
  // The two callbacks run on different threads, so both lists must be awaited before either is
  // indexed.
  ASSERT_TRUE(RunUntil([&] { return client->browsed.size() == 1 && client->Executed().size() == 1; }, 30000));
  EXPECT_EQ(client->browsed[0].url, "ombrixtest-app:scripted");
  EXPECT_EQ(client->browsed[0].frame_id, iframeId);
  EXPECT_EQ(client->browsed[0].frame_url, frameUrl);
  EXPECT_FALSE(client->browsed[0].main_frame);
  EXPECT_FALSE(client->browsed[0].user_gesture);
  EXPECT_EQ(client->Executed()[0].frame_id, iframeId);

  // A real click on the iframe's link: the iframe's frame, with a gesture.
  test_support::ClickInPage(browser, 50, 40);
  // The lists are not cleared in between: index 0 is still the scripted request, index 1 the
  // click.
  ASSERT_TRUE(RunUntil([&] { return client->browsed.size() == 2 && client->Executed().size() == 2; }, 30000));
  EXPECT_EQ(client->browsed[1].url, "ombrixtest-app:clicked");
  EXPECT_EQ(client->browsed[1].frame_id, iframeId);
  EXPECT_EQ(client->browsed[1].frame_url, frameUrl);
  EXPECT_TRUE(client->browsed[1].user_gesture);
  const ExternalRequest executed = client->Executed()[1];
  EXPECT_EQ(executed.url, "ombrixtest-app:clicked");
  EXPECT_EQ(executed.frame_id, iframeId);
  EXPECT_EQ(executed.frame_url, frameUrl);
  EXPECT_FALSE(executed.main_frame);

  // True forces the close without asking the page. Waiting for it keeps the servers, which are
  // locals of this test, alive until the browser has gone.
  browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

}  // namespace
