// The controller on the fake engine, for tests of the browser controller: a
// fake Chromium installed, the engine started, a temporary user-data folder
// and the source tree's UI folder. StartController writes workspace.json
// and waits until the session is restored.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "support/engine_loop.h"
#include "support/engine_test_env.h"
#include "support/fake_chromium.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace test_support {

class ControllerTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install();
    ASSERT_TRUE(StartEngine());
    env_.Set("QUORL_USER_DATA_DIR", data_.path().string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    quorl::InitAppPaths();
  }

  void TearDown() override {
    controller_.reset();
    StopEngine();
    fake_.Uninstall();
  }

  void WriteWorkspace(const std::string& text) { std::ofstream(data_ / "workspace.json", std::ios::binary) << text; }

  // Starts the controller and waits until the session is restored and the
  // UI pages have loaded and settled. Without a desktop the pages come only
  // when something needs them: these tests read them, so they ask.
  quorl::BrowserController& StartController() {
    controller_ = std::make_unique<quorl::BrowserController>();
    controller_->Start();
    controller_->StartUiPages();
    EXPECT_TRUE(RunUntil([&] {
      if (!controller_->readyForUrls) return false;
      for (bool ready : controller_->uiReady) {
        if (!ready) return false;
      }
      return true;
    }));
    EXPECT_TRUE(fake_.Drain());
    return *controller_;
  }

  // The payloads of the sheet page's "open" events so far, in order.
  std::vector<nlohmann::json> SheetOpens() {
    const std::string prefix = "window.quorl&&quorl._event(\"open\",";
    std::vector<nlohmann::json> opens;
    for (const auto& call : fake_.Calls()) {
      const std::string expression = call.params.value("expression", "");
      if (call.method != "Runtime.evaluate" || expression.rfind(prefix, 0) != 0) continue;
      opens.push_back(nlohmann::json::parse(expression.substr(prefix.size(), expression.size() - prefix.size() - 2)));
    }
    return opens;
  }

  FakeChromium fake_;
  ScopedEnv env_;
  TempDir data_;
  std::unique_ptr<quorl::BrowserController> controller_;
};

}  // namespace test_support
