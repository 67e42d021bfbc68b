// Downloads on a real Chromium: reported from start to finish through the
// client's download handler and moved to the path it chose.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "platform/file_move.h"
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

// A file system whose rename takes no flags (NFS, 9p, ...).
int RenameTakesNoFlags(const char*, const char*) {
  errno = EINVAL;
  return -1;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where the finished file goes when its folder is missing, its path is
// taken, or it cannot be written at all: never lost, never over a file.
TEST(DownloadTest, FinishedFilesAreNeverLostNorWrittenOverAnotherFile) {
  const std::string payload(64 * 1024, 'q');
  test_support::LoopbackHttpServer server([&](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    if (request.Path().rfind("/file", 0) == 0) {
      connection.Respond(200, payload, "application/octet-stream",
                         {{"Content-Disposition", "attachment; filename=\"data.bin\""}});
    } else {
      connection.Respond(200, "<body>start</body>", "text/html");
    }
  });
  test_support::TempDir dir;
  std::ofstream(dir / "taken.bin") << "keep me";
  std::ofstream(dir / "blocker") << "a file where a folder should be";
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, server.Url("/"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));

  struct Case {
    const char* what;
    std::string chosen;
    std::string landed;  // empty: the move fails
    bool renameTakesNoFlags = false;
  };
  const Case cases[] = {
      {"a Downloads folder that does not exist yet is made", (dir / "new" / "Downloads" / "data.bin").string(),
       (dir / "new" / "Downloads" / "data.bin").string()},
      {"a path taken meanwhile gets a free name beside it", (dir / "taken.bin").string(),
       (dir / "taken (1).bin").string()},
      {"a folder that cannot be made keeps the bytes in the engine's folder", (dir / "blocker" / "data.bin").string(),
       ""},
      {"a Downloads folder whose rename takes no flags still gets the file", (dir / "nfs" / "data.bin").string(),
       (dir / "nfs" / "data.bin").string(), true},
      {"and a taken name there is not written over", (dir / "taken.bin").string(), (dir / "taken (2).bin").string(),
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client->download_path = c.chosen;
    client->download_complete_path.clear();
    client->download_interrupted_path.clear();
    if (c.renameTakesNoFlags) platform::SetFileMoveCallsForTesting({&RenameTakesNoFlags, nullptr});
    client->browser->GetMainFrame()->LoadURL(server.Url("/file" + std::to_string(++n)));
    const bool ended = RunUntil([&] { return !client->download_complete_path.empty() ||
                                             !client->download_interrupted_path.empty(); }, 30000);
    platform::SetFileMoveCallsForTesting({});
    ASSERT_TRUE(ended);
    if (!c.landed.empty()) {
      EXPECT_EQ(client->download_complete_path, c.landed);
      EXPECT_TRUE(ReadAll(c.landed) == payload) << c.landed;
    } else {
      EXPECT_EQ(client->download_interrupt_reason, CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
      EXPECT_NE(client->download_interrupted_path, c.chosen);
      EXPECT_EQ(ReadAll(client->download_interrupted_path), payload) << client->download_interrupted_path;
    }
  }
  EXPECT_EQ(ReadAll((dir / "taken.bin").string()), "keep me");

  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

}  // namespace
