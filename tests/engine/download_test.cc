// Downloads on a real Chromium: reported from start to finish through the
// client's download handler and moved to the path it chose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

TEST(DownloadTest, AttachmentIsReportedStartToFinishAndLandsAtTheChosenPath) {
  const std::string payload(300 * 1024, 'z');
  test_support::LoopbackHttpServer server([&](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    if (request.Path() == "/report") {
      connection.Respond(200, payload, "application/octet-stream",
                         {{"Content-Disposition", "attachment; filename=\"report.txt\""}});
    } else {
      connection.Respond(200, "<body>start</body>", "text/html");
    }
  });
  test_support::TempDir dir;
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->download_path = (dir / "saved report.txt").string();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, server.Url("/"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));

  client->browser->GetMainFrame()->LoadURL(server.Url("/report"));
  ASSERT_TRUE(RunUntil([&] { return !client->download_complete_path.empty(); }, 30000));
  EXPECT_TRUE(client->download_started);
  EXPECT_EQ(client->suggested, "report.txt");
  EXPECT_EQ(client->download_complete_path, client->download_path);
  EXPECT_EQ(client->download_received, static_cast<int64_t>(payload.size()));
  EXPECT_GE(client->download_updates, 1);
  std::ifstream in(client->download_path, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, payload);
  EXPECT_FALSE(std::filesystem::exists(client->download_path + ".crdownload"));
  // The page that asked stays where it was.
  EXPECT_EQ(client->browser->GetMainFrame()->GetURL().ToString(), server.Url("/"));

  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

}  // namespace
