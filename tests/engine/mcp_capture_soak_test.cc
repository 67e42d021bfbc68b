// Screenshots over a long agent session, on a real Chromium through the MCP
// tools of a started controller: tabs in two workspaces, links and scripts
// that open tabs beside their page (which puts that page behind the new one
// in Chromium's window), tabs put to sleep and woken by the capture itself,
// workspaces switched, and every tab captured again and again. Every capture
// answers, with a picture of the tab's own page.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/mcp_tools.h"
#include "browser/text_util.h"
#include "engine/window_picture.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/mcp_controller_fixture.h"

namespace quorl {
namespace {

using test_support::RunUntil;

// A capture that hangs ends the test: the deadline only stops a hang.
constexpr int kCaptureCallDeadlineMs = 30000;

class McpCaptureSoakTest : public test_support::McpControllerTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          const std::string path = request.Path();
          connection.Respond(200,
                             "<title>" + path + "</title><body style=\"background:#cde\"><h1>" + path +
                                 "</h1><a id=\"blank\" href=\"/opened" + path +
                                 "\" target=\"_blank\">new tab</a><button id=\"open\" onclick=\"window.open('/script" +
                                 path + "')\">open</button><p>" + std::string(2000, 'x') + "</p></body>",
                             "text/html");
        });
    McpControllerTest::SetUp();
  }

  // The screenshot tool's result, or null when it did not answer in time.
  std::optional<nlohmann::json> Capture(const std::string& tabId) {
    std::optional<nlohmann::json> result;
    RunMcpTool("ombrix_page_screenshot", {{"tabId", tabId}, {"format", "png"}},
               [&](const nlohmann::json& value) { result = value; });
    RunUntil([&] { return result.has_value(); }, kCaptureCallDeadlineMs);
    return result;
  }

  // How much of a PNG picture shows the test pages' background (#cde): a
  // picture of the page is mostly that colour, a blank one none of it.
  static double PageBackgroundShare(const std::string& base64) {
    const std::optional<std::string> png = quorl::Base64Decode(base64);
    cef_engine::RgbaImage image;
    if (!png || !cef_engine::DecodePng(*png, &image) || image.width <= 0 || image.height <= 0) return -1;
    size_t background = 0;
    for (size_t at = 0; at + 3 < image.pixels.size(); at += 4) {
      background += std::abs(image.pixels[at] - 0xCC) < 6 && std::abs(image.pixels[at + 1] - 0xDD) < 6 &&
                    std::abs(image.pixels[at + 2] - 0xEE) < 6;
    }
    return static_cast<double>(background) / (static_cast<double>(image.width) * image.height);
  }

  std::string Open(const std::string& path, const std::string& spaceId, bool foreground) {
    const nlohmann::json opened = Call("ombrix_tab_open", {{"url", server_->Url(path)},
                                                           {"spaceId", spaceId},
                                                           {"foreground", foreground},
                                                           {"timeoutMs", 20000}});
    EXPECT_FALSE(opened["isError"]) << opened.dump();
    return Payload(opened).value("tabId", "");
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
};

TEST_F(McpCaptureSoakTest, EveryCaptureOfALongSessionAnswersWithAPicture) {
  const std::string first = controller_->model.active_space_id;
  const std::string second = Payload(Call("ombrix_space_manage", {{"action", "create"}, {"name", "Second"}}))["spaceId"];
  std::vector<std::string> openers;
  std::vector<std::string> sleepers;
  for (const std::string& space : {first, second}) {
    for (int i = 0; i < 3; ++i) {
      const std::string tabId = Open("/" + space + "/" + std::to_string(i), space, i == 0);
      ASSERT_FALSE(tabId.empty());
      (i < 2 ? openers : sleepers).push_back(tabId);
    }
  }
  // Each opener opens a tab beside itself: by a link or by a script.
  for (size_t i = 0; i < openers.size(); ++i) {
    const size_t tabsBefore = controller_->model.tabs.size();
    const nlohmann::json clicked =
        Call("ombrix_page_click", {{"tabId", openers[i]}, {"selector", i % 2 ? "#open" : "#blank"}});
    ASSERT_FALSE(clicked["isError"]) << clicked.dump();
    ASSERT_TRUE(RunUntil([&] { return controller_->model.tabs.size() > tabsBefore; }, 30000)) << "a tab opened";
  }

  int captures = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string space = round % 2 ? second : first;
    ASSERT_FALSE(Call("ombrix_space_manage", {{"action", "activate"}, {"spaceId", space}})["isError"]);
    // A background tab of each workspace sleeps; its next capture wakes it.
    for (const std::string& tabId : sleepers) Call("ombrix_tab_manage", {{"tabId", tabId}, {"action", "sleep"}});
    std::vector<std::string> ids;
    for (const Tab& tab : controller_->model.tabs) {
      if (tab.url.rfind("http", 0) == 0) ids.push_back(tab.id);
    }
    for (const std::string& tabId : ids) {
      for (int again = 0; again < 2; ++again) {
        const std::optional<nlohmann::json> shot = Capture(tabId);
        ++captures;
        ASSERT_TRUE(shot) << "capture " << captures << " of " << controller_->model.FindTab(tabId)->url
                          << " never answered";
        ASSERT_FALSE((*shot)["isError"]) << "capture " << captures << " of " << controller_->model.FindTab(tabId)->url
                                         << ": " << shot->dump().substr(0, 400);
        // A picture of the page itself, not of the blank page a woken
        // tab starts on.
        EXPECT_GT(PageBackgroundShare((*shot)["content"][1]["data"].get<std::string>()), 0.3)
            << "capture " << captures << " of " << controller_->model.FindTab(tabId)->url;
      }
    }
  }
  EXPECT_GE(captures, 100);
}

}  // namespace
}  // namespace quorl
