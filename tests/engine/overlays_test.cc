// The sheet overlay on a real Chromium, in a started browser: over a tab
// showing a loopback page, the shipped sheet page receives "open" (with an
// empty backdrop: without a desktop nobody sees one), answers "sheet.ready",
// and the composed window picture shows the sheet above the page. The picture is kept as
// build/artifacts/overlays/sheet-over-page.png for a person to look at.
#include <chrono>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/workspace_store.h"
#include "engine/cef_browser_view.h"
#include "engine/window_picture.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::EvaluateInPage;
using test_support::RunUntil;

uint32_t Pixel(const cef_engine::RgbaImage& image, int x, int y) {
  const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

TEST(OverlaysOnChromiumTest, SheetOpensOverALoopbackPageWithItsBackdrop) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
    connection.Respond(200, "<html><body style='margin:0;background:#ffcc00'>page</body></html>", "text/html");
  });
  test_support::TempDir root;
  test_support::ScopedEnv env;
  env.Set("QUORL_USER_DATA_DIR", (root.path() / "data").string());
  env.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
  env.Set("XDG_DOWNLOAD_DIR", (root.path() / "Downloads").string());
  InitAppPaths();
  const std::string pageUrl = "http://origin.test:" + std::to_string(server.port()) + "/";
  {
    WorkspaceDocument document;
    document.active_space_id = "home";
    Space home;
    home.id = "home";
    home.name = "Home";
    home.color = "#6E7BF2";
    home.active_tab_id = "t0";
    document.spaces = {home};
    Tab tab;
    tab.id = "t0";
    tab.space_id = "home";
    tab.url = pageUrl;
    document.tabs = {tab};
    document.settings.startup = "restore";
    document.settings.onboarded = true;
    fs::create_directories(root.path() / "data");
    std::ofstream(root.path() / "data" / "workspace.json") << WorkspaceToJson(document);
  }

  auto controller = std::make_unique<BrowserController>();
  controller->Start();
  controller->StartUiPages();  // what this test reads
  ASSERT_TRUE(RunUntil(
      [&] {
        for (bool ready : controller->uiReady) {
          if (!ready) return false;
        }
        const TabRuntime* runtime = controller->FindTabRuntime("t0");
        return controller->readyForUrls && runtime && runtime->browser && !runtime->loading &&
               controller->mainWindow && controller->mainWindow->VisibleContentView();
      },
      90000));
  CefRefPtr<CefBrowser> sheet = controller->uiBrowsers[kUiSheet];
  // The page records what it is told and what it answers, so the test can
  // read both back.
  EvaluateInPage(sheet,
                 "window.__opens = []; window.__sent = [];"
                 " const f = quorl._event; quorl._event = (n, p) => {"
                 " if (n === 'open') window.__opens.push(p); return f(n, p); };"
                 " const q = window.quorlQuery; window.quorlQuery = (r) => {"
                 " window.__sent.push(JSON.parse(r.request)); return q(r); }; true");

  controller->ShowSheet("settings", json::object());
  ASSERT_TRUE(RunUntil([&] { return controller->mainWindow->IsSheetVisible(); }, 20000));
  // The page answered "sheet.ready" with the generation it was sent.
  EXPECT_TRUE(RunUntil(
      [&] {
        return EvaluateInPage(sheet, "window.__sent.some(r => r.cmd === 'sheet.ready' && r.gen === " +
                                         std::to_string(controller->sheetGeneration) + ")") == true;
      },
      10000));

  const json open = EvaluateInPage(sheet, "window.__opens[window.__opens.length - 1]");
  ASSERT_TRUE(open.is_object()) << open.dump();
  EXPECT_EQ(open["mode"], "settings");
  EXPECT_EQ(open["gen"], controller->sheetGeneration);
  ASSERT_TRUE(open["backdrop"].is_array());
  // No desktop here: nobody sees a backdrop, so none is cut and no page is
  // asked for a picture.
  EXPECT_EQ(open["backdrop"], json::array());

  // The window as a person sees it: the sheet over the page. The sheet page
  // draws its dialog over a dimmed copy of the page; the tab's yellow stays
  // visible outside the overlay only.
  // A view's capture can fail while Chromium is starved (two busy cores):
  // the picture is asked for again until one is whole ("" when none came).
  const auto capture = [&]() -> std::string {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      bool done = false;
      bool whole = false;
      std::string png;
      cef_engine::CaptureWindowPicture(controller->mainWindow->window(), [&](bool success, std::string bytes) {
        whole = success;
        png = std::move(bytes);
        done = true;
      });
      if (!RunUntil([&] { return done; }, 30000)) return "";
      if (whole) return png;
    }
    return "";
  };
  std::string picture = capture();
  ASSERT_FALSE(picture.empty()) << "no whole picture of the window within 60 s";
  const fs::path artifacts = fs::path(OMBRIX_BINARY_DIR) / "artifacts" / "overlays";
  fs::create_directories(artifacts);
  std::ofstream(artifacts / "sheet-over-page.png", std::ios::binary) << picture;
  cef_engine::RgbaImage image;
  ASSERT_TRUE(cef_engine::DecodePng(picture, &image));
  const CefRect content = controller->mainWindow->ContentBounds();
  const uint32_t covered = Pixel(image, content.x + content.width - 20, content.y + content.height - 20);
  EXPECT_NE(covered, 0xffcc00u) << "the sheet, not the bare page, is on top";

  controller->CloseSheet(true);
  EXPECT_FALSE(controller->mainWindow->IsSheetVisible());
  picture = capture();
  ASSERT_TRUE(cef_engine::DecodePng(picture, &image));
  EXPECT_EQ(Pixel(image, content.x + content.width - 20, content.y + content.height - 20), 0xffcc00u);
  controller.reset();
}

}  // namespace
}  // namespace quorl
