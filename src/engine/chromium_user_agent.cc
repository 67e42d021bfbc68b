#include "engine/chromium_user_agent.h"

#include <optional>
#include <utility>

#include "engine/chromium_launcher.h"
#include "platform/command_output.h"

namespace cef_engine {
namespace {

constexpr int kVersionTimeoutMs = 5000;

}  // namespace

std::string AskUserAgent(const std::string& executable) {
  const std::optional<platform::CommandResult> answer =
      platform::RunCommand({executable, "--version"}, "", kVersionTimeoutMs);
  return BrowserUserAgent(answer && answer->exit_code == 0 ? answer->output : "");
}

ChromiumUserAgent::ChromiumUserAgent(std::string executable)
    : executable_(std::move(executable)),
      answer_(std::async(std::launch::async, AskUserAgent, executable_).share()) {}

ChromiumUserAgent::~ChromiumUserAgent() { answer_.wait(); }

std::string ChromiumUserAgent::For(const std::string& executable) const {
  if (executable != executable_) return AskUserAgent(executable);
  return answer_.get();
}

}  // namespace cef_engine
