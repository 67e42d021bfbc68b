// A proxy import awaited on the test's UI thread: the text is read on a
// worker and the answer comes back through the UI queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "browser/proxy_manager.h"
#include "support/engine_loop.h"

namespace test_support {

// The import's answer, or {"ok": false, "code": "test.noAnswer"} when none
// came within the deadline (generous: reading runs on a busy machine too).
inline quorl::json ImportAndWait(quorl::ProxyManager& manager, const std::string& text, const std::string& source,
                                 int timeout_ms = 60000) {
  auto answer = std::make_shared<std::optional<quorl::json>>();
  manager.Import(text, source, [answer](const quorl::json& value) { *answer = value; });
  if (!RunUiUntil([&] { return answer->has_value(); }, timeout_ms)) {
    return quorl::json{{"ok", false}, {"code", "test.noAnswer"}};
  }
  return **answer;
}

}  // namespace test_support
