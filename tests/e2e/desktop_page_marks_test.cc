// Pages in the program's window, used as a person uses them: a page, the
// page it opens on a click and its worker see a desktop browser (the user
// agent of a desktop Chrome, no automation flag), each reporting what it
// sees to the loopback server that served it; and the new-tab page's box
// opens a loopback address typed without a scheme over http in its tab,
// with the omnibox then showing the tab's address.
#include <fstream>
#include <string>

#include "e2e/desktop_window_fixture.h"
#include "support/browser_marks.h"

namespace {

using desktop_test::DesktopWindowFixture;
using desktop_test::WaitUntil;

class DesktopPageMarksTest : public DesktopWindowFixture {
 protected:
  // Starts the program on its new-tab page, the window drawn.
  void StartOnTheNewTabPage() {
    std::ofstream(temp_.path() / "data" / "workspace.json")
        << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
    Start();
    ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
    ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200 && InkIn(0, 44, 240, 400) > 200; })) << Log();
  }
};

// The body the page, worker or popup at `where` posted to "/seen/<where>";
// null while there is none.
nlohmann::json Seen(const test_support::LoopbackHttpServer& server, const std::string& where) {
  for (const test_support::HttpRequest& request : server.requests()) {
    if (request.method == "POST" && request.Path() == "/seen/" + where) {
      return nlohmann::json::parse(request.body, nullptr, false);
    }
  }
  return nullptr;
}

TEST_F(DesktopPageMarksTest, PagesPopupsAndWorkersSeeADesktopBrowser) {
  // Each reports its marks as it starts; a click on the page opens the popup.
  const std::string report = std::string("fetch('/seen/' + where, {method: 'POST', body: JSON.stringify(") +
                             test_support::kBrowserMarksExpression + ")});";
  test_support::LoopbackHttpServer server([&](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    const std::string path = request.Path();
    if (path == "/page") {
      connection.Respond(200,
                         "<title>Marks</title><body style='margin:0;background:#2a6'><script>const where = 'page';" +
                             report + "new Worker('/worker.js');"
                             "addEventListener('click', () => window.open('/popup'));</script>",
                         "text/html");
    } else if (path == "/worker.js") {
      connection.Respond(200, "const where = 'worker';" + report, "text/javascript");
    } else if (path == "/popup") {
      connection.Respond(200, "<title>Popup</title><script>const where = 'popup';" + report + "</script>",
                         "text/html");
    } else {
      connection.Respond(204, "");
    }
  });
  ASSERT_NO_FATAL_FAILURE(StartOnTheNewTabPage());
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server.Url("/page"), "Marks"));
  ASSERT_TRUE(WaitUntil([&] { return InkIn(400, 100, 50, 50) == 2500; })) << Log();
  Click(800, 500);
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Popup", 0) == 0; })) << Title() << "\n" << Log();

  for (const char* where : {"page", "worker", "popup"}) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(WaitUntil([&] { return !Seen(server, where).is_null(); }, 30)) << Log();
    EXPECT_TRUE(test_support::IsDesktopBrowser(Seen(server, where)));
  }
}

// A loopback address typed without a scheme into the new-tab page's box,
// with real keys and Return, opens over http in that tab (the page made it
// https and got a TLS error), and the omnibox then shows the tab's address
// as it does for the same address typed into the omnibox itself.
TEST_F(DesktopPageMarksTest, TheNewTabBoxOpensALoopbackAddressOverHttpInItsTab) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    connection.Respond(200, "<title>Index page</title><body style='margin:0;background:#2a6'>index", "text/html");
  });
  const std::string typed = "127.0.0.1:" + std::to_string(server.port()) + "/index.html";
  ASSERT_NO_FATAL_FAILURE(StartOnTheNewTabPage());
  // The page is drawn by its script once it shows the workspace's name in
  // the workspace's colour above its box; the keyboard starts in the
  // omnibox.
  ASSERT_TRUE(WaitUntil([&] { return AccentIn(700, 200, 200, 40) > 100 && OmniboxTakesKeys(); })) << Log();
  Screenshot("marks-01-new-tab-page");

  // A click in the box takes the keyboard from the omnibox; what is typed
  // shows in the box.
  Click(800, 284);
  ASSERT_TRUE(WaitUntil([&] { return !OmniboxTakesKeys(); })) << Log();
  const size_t empty_box = PictureOf(490, 265, 300, 30);
  Xdotool({"type", "--delay", "15", typed});
  ASSERT_TRUE(WaitUntil([&] { return PictureOf(490, 265, 300, 30) != empty_box; })) << Log();
  Screenshot("marks-02-typed-into-the-box");
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Index page", 0) == 0; })) << Title() << "\n" << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(400, 100, 50, 50) == 2500; })) << Log();
  Screenshot("marks-03-opened-from-the-box");
  const size_t omnibox_after_the_box = PictureOf(340, 12, 500, 20);

  // The same address typed into the omnibox of a second tab.
  Xdotool({"key", "ctrl+t"});
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Index page", 0) != 0; })) << Title() << "\n" << Log();
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(typed, "Index page"));
  ASSERT_TRUE(WaitUntil([&] { return InkIn(400, 100, 50, 50) == 2500; })) << Log();
  Screenshot("marks-04-opened-from-the-omnibox");
  EXPECT_TRUE(WaitUntil([&] { return PictureOf(340, 12, 500, 20) == omnibox_after_the_box; }, 30));

  SendCloseRequest();
  int status = 0;
  ASSERT_TRUE(platform::WaitForExit(pid_, 30000, &status)) << Log();
  pid_ = -1;
  const std::string saved = quorl::ReadFile(temp_.path() / "data" / "workspace.json").value_or("");
  EXPECT_NE(saved.find("\"http://" + typed + "\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("https://" + typed), std::string::npos) << saved;
}

}  // namespace
