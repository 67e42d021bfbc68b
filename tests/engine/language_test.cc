// The application's language reaches the pages on a real Chromium: a context
// without its own list speaks the application's languages (navigator and the
// Accept-Language header), and a context with its own list keeps it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

// What one page load revealed; a field stays empty when its value could not be obtained, so a
// comparison with an expected language fails.
struct PageLanguage {
  std::string navigator;
  std::string header;
};

// Loads `path` in a browser of its own on `context`, asks the page for its language, then looks up
// the header in the requests the server recorded. The server is shared between calls, so each call
// needs a path of its own: "/app" must not pick up the header sent for "/own".
PageLanguage LanguageSeenIn(CefRefPtr<CefRequestContext> context, test_support::LoopbackHttpServer& server,
                            const std::string& path) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, server.Url(path), CefBrowserSettings(), nullptr, context, nullptr);
  EXPECT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000)) << path;
  PageLanguage seen;
  if (!client->browser) return seen;
  const nlohmann::json language = test_support::EvaluateInPage(client->browser, "navigator.language");
  seen.navigator = language.is_string() ? language.get<std::string>() : "";
  for (const test_support::HttpRequest& request : server.requests()) {
    // With several requests for the path, the last one's header is kept.
    if (request.Path() == path) seen.header = request.Header("accept-language");
  }
  // The browser is closed and waited for here, so that none is still open when the test stops the
  // engine.
  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
  return seen;
}

TEST(LanguageTest, ApplicationLanguagesReachPagesAndAContextsOwnListWins) {
  test_support::TempDir dir;
  test_support::LoopbackHttpServer server(
      [](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
        connection.Respond(200, "<body>hello</body>", "text/html");
      });
  const std::vector<std::string> switches = test_support::LastSwitches();
  CefSettings settings;
  settings.locale = "de";
  settings.accept_language_list = "de-DE,de,en";
  // The languages are given to the engine at its start, so it has to be started anew with them.
  test_support::StopEngine();
  ASSERT_TRUE(test_support::StartEngine(switches, settings));
  {
    CefRequestContextSettings inherits;
    inherits.cache_path = (dir / "Account-inherits").string();
    const PageLanguage app = LanguageSeenIn(CefRequestContext::CreateContext(inherits, nullptr), server, "/app");
    EXPECT_EQ(app.navigator, "de-DE");
    // A prefix check: "de-DE,de;q=0.9,en;q=0.8" passes, whatever weights follow the semicolon.
    EXPECT_EQ(app.header.rfind("de-DE,de;", 0), 0u) << app.header;

    CefRequestContextSettings own;
    own.cache_path = (dir / "Account-own").string();
    own.accept_language_list = "fr-FR,fr";
    const PageLanguage mine = LanguageSeenIn(CefRequestContext::CreateContext(own, nullptr), server, "/own");
    EXPECT_EQ(mine.navigator, "fr-FR");
    EXPECT_EQ(mine.header.rfind("fr-FR,fr;", 0), 0u) << mine.header;
  }
  // Started again without the German settings, so later tests in this process don't inherit them.
  test_support::StopEngine();
  ASSERT_TRUE(test_support::StartEngine(switches));
}

}  // namespace
