/*
 * Prepares folders and a running controller for each test, and turns the callback of RunMcpTool
 * into a blocking Call that waits through RunUntil.
 */
#include "support/mcp_controller_fixture.h"

#include <optional>

#include "browser/app_paths.h"
#include "browser/json_held_text.h"
#include "browser/mcp_tools.h"
#include "support/engine_test_env.h"

namespace test_support {

void McpControllerTest::SetUp() {
  // These must be set before InitAppPaths and Start run.
  env_.Set("QUORL_USER_DATA_DIR", (root_.path() / "data").string());
  env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
  env_.Set("XDG_DOWNLOAD_DIR", (root_.path() / "Downloads").string());
  quorl::InitAppPaths();
  controller_ = std::make_unique<quorl::BrowserController>();
  controller_->Start();
  ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
}

nlohmann::json McpControllerTest::Call(const std::string& name, const nlohmann::json& args) {
  // The optional tells an answer that is JSON null from no answer yet.
  std::optional<nlohmann::json> result;
  quorl::RunMcpTool(name, args, [&](const nlohmann::json& value) { result = controller_->proxies->heldJsonTexts().Resolve(value); });
  EXPECT_TRUE(RunUntil([&] { return result.has_value(); }, kCallDeadlineMs)) << name;
  return result.value_or(nlohmann::json());
}

}  // namespace test_support
