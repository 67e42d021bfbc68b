// Downloads on a real Chromium: reported from start to finish through the
// client's download handler and moved to the path it chose.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "engine/context_host.h"
#include "platform/file_move.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

// Takes downloads through a real browser view in three situations: a plain success, finished files
// whose target path causes trouble, and an engine process killed midway. In each, a loopback
// server offers the attachment, and a RecordingClient supplies the wanted path in download_path
// and collects what is reported. The start page has to load first, because the download begins by
// navigating that browser's main frame. The tests then wait for a reported end before comparing
// the client's fields with the files on disk, and finish by closing the browser and waiting for
// closed.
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
  // The name differs from the report.txt the server suggests, so a file found here shows that the
  // client's choice was used.
  client->download_path = (dir / "saved report.txt").string();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, server.Url("/"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));

  client->browser->GetMainFrame()->LoadURL(server.Url("/report"));
  ASSERT_TRUE(RunUntil([&] { return !client->download_complete_path.empty(); }, 30000));
  EXPECT_TRUE(client->download_started);
  EXPECT_EQ(client->suggested, "report.txt");
  EXPECT_EQ(client->download_complete_path, client->download_path);
  // The count covers the body alone: 300 * 1024 = 307200 bytes, without the response headers.
  EXPECT_EQ(client->download_received, static_cast<int64_t>(payload.size()));
  // How many progress updates arrive depends on timing, so only a lower bound is checked.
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
  // Fails as such a rename would, with -1 and EINVAL and neither path touched, so the mover has to
  // get the file there another way.
  errno = EINVAL;
  return -1;
}

// A file that cannot be opened reads as an empty string, so comparing it with a non-empty payload
// fails as it should.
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
    // A prefix match, so the numbered addresses /file1 to /file5 all get the same attachment.
    if (request.Path().rfind("/file", 0) == 0) {
      connection.Respond(200, payload, "application/octet-stream",
                         {{"Content-Disposition", "attachment; filename=\"data.bin\""}});
    } else {
      connection.Respond(200, "<body>start</body>", "text/html");
    }
  });
  test_support::TempDir dir;
  std::ofstream(dir / "taken.bin") << "keep me";
  // A regular file under this name makes it impossible to create a folder there, which the third
  // case relies on.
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
  // The order matters: the second case leaves "taken (1).bin" behind, so the last one, aiming at
  // the same taken name, has to land at "taken (2).bin".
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
    // Both paths are emptied for each case; otherwise the end of the previous download would
    // satisfy the wait below immediately.
    client->download_complete_path.clear();
    client->download_interrupted_path.clear();
    if (c.renameTakesNoFlags) platform::SetFileMoveCallsForTesting({&RenameTakesNoFlags, nullptr});
    client->browser->GetMainFrame()->LoadURL(server.Url("/file" + std::to_string(++n)));
    const bool ended = RunUntil([&] { return !client->download_complete_path.empty() ||
                                             !client->download_interrupted_path.empty(); }, 30000);
    // The real calls come back before the assertion, because a failed ASSERT leaves the test at
    // once and would keep the fake rename in place for later tests.
    platform::SetFileMoveCallsForTesting({});
    ASSERT_TRUE(ended);
    if (!c.landed.empty()) {
      EXPECT_EQ(client->download_complete_path, c.landed);
      // Compared inside EXPECT_TRUE so that a mismatch prints the path and not 64 KiB of payload.
      EXPECT_TRUE(ReadAll(c.landed) == payload) << c.landed;
    } else {
      // A failed move still reports where the bytes are: a path other than the chosen one, holding
      // the whole payload.
      EXPECT_EQ(client->download_interrupt_reason, CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
      EXPECT_NE(client->download_interrupted_path, c.chosen);
      EXPECT_EQ(ReadAll(client->download_interrupted_path), payload) << client->download_interrupted_path;
    }
  }
  EXPECT_EQ(ReadAll((dir / "taken.bin").string()), "keep me");

  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

// The engine process ends under a running download: the download is
// reported interrupted and its partial files, in the chosen folder and in
// the engine's own, are gone. The page's process starts again.
TEST(DownloadTest, ADownloadWhoseProcessEndsIsInterruptedAndLeavesNoPartialFile) {
  // Shared with the server's handler, hence atomic. It is declared before the server, so it
  // outlives the handler that refers to it.
  std::atomic<bool> done{false};
  test_support::LoopbackHttpServer server([&](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    if (request.Path() != "/slow") {
      connection.Respond(200, "<body>start</body>", "text/html");
      return;
    }
    // Promises 1000000 bytes but sends only 16384, so the download stays unfinished for as long as
    // the connection is held.
    if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Disposition: attachment; filename=\"slow.bin\"\r\n"
                          "Content-Length: 1000000\r\nConnection: close\r\n\r\n" +
                          std::string(16 * 1024, 's'))) {
      return;
    }
    // Holds the connection open until done is set, or for at most 1200 * 50 ms = 60 seconds.
    for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  test_support::TempDir dir;
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->download_path = (dir / "slow.bin").string();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, server.Url("/"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
  std::shared_ptr<cef_engine::ContextHost> host = client->browser->GetHost()->GetRequestContext()->EnsureHost();
  const std::filesystem::path staging = std::filesystem::path(host->user_data_dir()) / "EngineDownloads";
  // Counts the partial file beside the chosen path plus those in the staging folder. Passing an
  // error code makes a staging folder that does not exist count as empty instead of throwing.
  auto partialFiles = [&] {
    int count = std::filesystem::exists(client->download_path + ".crdownload") ? 1 : 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
      count += entry.path().extension() == ".crdownload";
    }
    return count;
  };

  client->browser->GetMainFrame()->LoadURL(server.Url("/slow"));
  // The kill waits until both places hold a partial file; without that, finding none afterwards
  // would prove nothing.
  ASSERT_TRUE(RunUntil([&] { return partialFiles() == 2; }, 30000));
  const pid_t ended = host->pid();
  // The pid must be positive, because kill with 0 would signal the test's own process group.
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::kill(ended, SIGKILL), 0);
  EXPECT_TRUE(RunUntil([&] { return !client->download_interrupted_path.empty(); }, 30000));
  EXPECT_EQ(client->download_interrupt_reason, CEF_DOWNLOAD_INTERRUPT_REASON_NONE);
  // Checked without a wait: the partial files must already be gone when the interruption is
  // reported.
  EXPECT_EQ(partialFiles(), 0);
  EXPECT_FALSE(std::filesystem::exists(client->download_path));
  // Releases the handler, which could otherwise sleep out the rest of its 60 seconds.
  done = true;

  // A running host with a different, non-zero pid shows that a new process has replaced the killed
  // one.
  ASSERT_TRUE(RunUntil([&] { return host->running() && host->pid() != ended && host->pid() != 0; }, 30000));
  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }, 30000));
}

}  // namespace
