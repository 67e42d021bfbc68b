// A DevTools transport for unit tests of the connection and what rides on
// it: it records every command sent (parsed) and hands the connection
// whatever text the test delivers, as Chromium would write it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/devtools_transport.h"

namespace test_support {

class ScriptedDevToolsTransport : public cef_engine::DevToolsTransport {
 public:
  bool Start(MessageCallback on_message, ClosedCallback) override {
    on_message_ = std::move(on_message);
    return true;
  }
  bool Send(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(nlohmann::json::parse(message));
    return true;
  }
  void Close() override {}

  std::vector<nlohmann::json> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // The id of the last command sent, or 0.
  int LastId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.empty() ? 0 : sent_.back().value("id", 0);
  }
  // The last call of `method`, or null.
  nlohmann::json LastCall(const std::string& method) {
    nlohmann::json found;
    for (const nlohmann::json& message : sent()) {
      if (message.value("method", "") == method) found = message;
    }
    return found;
  }
  void Deliver(const std::string& text) { on_message_(text); }
  void DeliverMessage(const nlohmann::json& message) { on_message_(message.dump()); }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> sent_;
  MessageCallback on_message_;
};

}  // namespace test_support
