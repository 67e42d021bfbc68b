/*
 * Runs the first installed clipboard tool that fits the session once through RunCommand, with the
 * text passed as its input or taken from its output. Tools builds the candidates from the
 * environment on each call, and both public functions skip those HasProgram cannot find. Nothing
 * is remembered between calls, so a tool installed later is picked up by the next one.
 */
#include "platform/clipboard.h"

#include <cstdlib>
#include <vector>

#include "platform/command_output.h"

namespace platform {
namespace {

constexpr int kToolTimeoutMs = 1500;

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as no display.
  return value && *value;
}

// The tools that can serve this session, best first.
std::vector<std::vector<std::string>> Tools(bool write) {
  std::vector<std::vector<std::string>> tools;
  if (HasEnv("WAYLAND_DISPLAY")) tools.push_back(write ? std::vector<std::string>{"wl-copy"}
                                                       : std::vector<std::string>{"wl-paste", "--no-newline"});
  if (HasEnv("DISPLAY")) {
    tools.push_back({"xclip", "-selection", "clipboard", write ? "-in" : "-out"});
    tools.push_back({"xsel", "--clipboard", write ? "--input" : "--output"});
  }
  return tools;
}

}  // namespace

bool WriteClipboardText(const std::string& text) {
  for (const auto& tool : Tools(true)) {
    if (!HasProgram(tool[0])) continue;
    const std::optional<CommandResult> result = RunCommand(tool, text, kToolTimeoutMs);
    // The first installed tool decides the result; when it fails, later candidates are not tried.
    return result && result->exit_code == 0;
  }
  return false;
}

std::optional<std::string> ReadClipboardText() {
  for (const auto& tool : Tools(false)) {
    if (!HasProgram(tool[0])) continue;
    std::optional<CommandResult> result = RunCommand(tool, "", kToolTimeoutMs);
    // The tools fail on a clipboard that holds no text (or nothing at all).
    if (!result || result->exit_code != 0) return std::nullopt;
    return std::move(result->output);
  }
  return std::nullopt;
}

}  // namespace platform
