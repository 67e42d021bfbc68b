#include "support/engine_test_env.h"

#include <chrono>
#include <thread>

#include "engine/cef_command_line.h"
#include "engine/cef_task.h"
#include "support/engine_loop.h"

namespace test_support {
namespace {

class TestApp : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
    registrar->AddCustomScheme("ombrix", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE);
  }
  IMPLEMENT_REFCOUNTING(TestApp);
};

}  // namespace

std::vector<std::string>& LastSwitches() {
  static std::vector<std::string>* switches = new std::vector<std::string>();
  return *switches;
}

bool StartEngine(const std::vector<std::string>& switches) {
  LastSwitches() = switches;
  std::vector<std::string> args = {"engine_tests"};
  for (const auto& s : switches) args.push_back("--" + s);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CefMainArgs main_args(static_cast<int>(args.size()), argv.data());
  CefSettings settings;
  settings.no_sandbox = 1;
  return CefInitialize(main_args, settings, new TestApp(), nullptr);
}

void StopEngine() { CefShutdown(); }

bool RestartEngine() {
  StopEngine();
  return StartEngine(LastSwitches());
}

bool RunUntil(const std::function<bool()>& done, int timeout_ms) { return RunUiUntil(done, timeout_ms); }

void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

}  // namespace test_support
