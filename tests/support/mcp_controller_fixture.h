// A started controller on the real engine, driven through its MCP tools:
// the user-data, UI and download folders point into a temporary folder, the
// controller starts and the test waits until it takes URLs. Call runs a
// tool and waits for its answer by polling on it. Tests that need a server
// of their own make it in their SetUp before calling this one's.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/browser_controller.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace test_support {

class McpControllerTest : public ::testing::Test {
 protected:
  // A new workspace's first Chromium may take long to start on a busy
  // machine: the deadline only stops a hang.
  static constexpr int kCallDeadlineMs = 60000;

  void SetUp() override;
  void TearDown() override { controller_.reset(); }

  // The tool's result; null (and a failure) when no answer came in time.
  nlohmann::json Call(const std::string& name, const nlohmann::json& args);
  static const nlohmann::json& Payload(const nlohmann::json& result) { return result["structuredContent"]; }

  ScopedEnv env_;
  TempDir root_;
  std::unique_ptr<quorl::BrowserController> controller_;
};

}  // namespace test_support
