// The engine's thread rule, checked where it is stated: the public entries
// of the DevTools connection, the context host and the browser run on the
// UI thread, and a call from any other thread stops the process at once
// instead of racing with the UI thread's state.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/browser_impl.h"
#include "engine/context_host.h"
#include "engine/devtools_connection.h"
#include "support/engine_loop.h"

namespace {

// A channel whose peer has gone: every send is refused.
class ClosedTransport : public cef_engine::DevToolsTransport {
 public:
  bool Start(MessageCallback, ClosedCallback) override { return false; }
  bool Send(const std::string&) override { return false; }
  void Close() override {}
};

// One entry per component. `prepare` runs on the UI thread and returns the
// call to make; the call must be harmless there.
struct EntryRow {
  const char* name;
  std::function<std::function<void()>()> prepare;
};

const EntryRow kEntries[] = {
    {"DevToolsConnection::Send",
     [] {
       auto transport = std::make_shared<ClosedTransport>();
       auto connection = std::make_shared<cef_engine::DevToolsConnection>(transport.get());
       return std::function<void()>([transport, connection] { connection->Send("", "Browser.close", {}); });
     }},
    {"ContextHost::SetWebRtcPolicy",
     [] {
       auto host = std::make_shared<cef_engine::ContextHost>(cef_engine::ContextHost::Config());
       return std::function<void()>([host] { host->SetWebRtcPolicy("default_public_interface_only"); });
     }},
    {"BrowserImpl::SetZoomLevel",
     [] {
       CefRefPtr<cef_engine::BrowserImpl> browser =
           new cef_engine::BrowserImpl(nullptr, nullptr, nullptr, CefBrowserSettings(), nullptr, false);
       return std::function<void()>([browser] { browser->SetZoomLevel(1.0); });
     }},
};

// Runs in the death test's child: this thread becomes the UI thread, and
// the entry is called from a thread of its own.
void CallFromAnotherThread(const EntryRow& row) {
  test_support::EngineThreads threads;
  std::function<void()> entry = row.prepare();
  std::thread(entry).join();
}

TEST(EngineThreadCheckDeathTest, EntriesCalledOffTheUiThreadStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const EntryRow& row : kEntries) {
    SCOPED_TRACE(row.name);
    EXPECT_DEATH(CallFromAnotherThread(row), "Check failed: CefCurrentlyOn\\(TID_UI\\)");
  }
}

TEST(EngineThreadCheckTest, EntriesCalledOnTheUiThreadRun) {
  test_support::EngineThreads threads;
  for (const EntryRow& row : kEntries) {
    SCOPED_TRACE(row.name);
    row.prepare()();
  }
}

}  // namespace
