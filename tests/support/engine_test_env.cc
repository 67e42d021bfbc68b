/*
 * Starts and stops the engine inside the test process and drives its pages through DevTools calls.
 * A start saves its switches and settings in two process-wide objects, and a restart reads them
 * back after the shutdown. Waiting is done by pumping the UI queue on the calling thread, so a
 * page evaluation lets other UI tasks run before it returns.
 */
#include "support/engine_test_env.h"

#include <chrono>
#include <thread>

#include "engine/cef_command_line.h"
#include "engine/cef_devtools_message_observer.h"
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

// Allocated once and not freed, so the list can still be read while other statics are destroyed at
// exit.
std::vector<std::string>& LastSwitches() {
  static std::vector<std::string>* switches = new std::vector<std::string>();
  return *switches;
}

CefSettings& LastSettings() {
  static CefSettings* settings = new CefSettings();
  return *settings;
}

bool StartEngine(const std::vector<std::string>& switches) { return StartEngine(switches, CefSettings()); }

bool StartEngine(const std::vector<std::string>& switches, const CefSettings& base) {
  // On a restart both arguments refer to these same saved objects, so the assignments copy them
  // onto themselves and lose nothing.
  LastSwitches() = switches;
  LastSettings() = base;
  std::vector<std::string> args = {"engine_tests"};
  for (const auto& s : switches) args.push_back("--" + s);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The pointers lead into the strings of args, which must not change from here on. One switch
  // gives args.size() 2 and three argv entries, as the closing null is not counted.
  argv.push_back(nullptr);
  CefMainArgs main_args(static_cast<int>(args.size()), argv.data());
  CefSettings settings = base;
  settings.no_sandbox = 1;
  return CefInitialize(main_args, settings, new TestApp(), nullptr);
}

void StopEngine() { CefShutdown(); }

bool RestartEngine() {
  StopEngine();
  return StartEngine(LastSwitches(), LastSettings());
}

bool RunUntil(const std::function<bool()>& done, int timeout_ms) { return RunUiUntil(done, timeout_ms); }

void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

void ClickInPage(CefRefPtr<CefBrowser> browser, int x, int y, const std::string& button, int modifiers) {
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    CefRefPtr<CefDictionaryValue> event = CefDictionaryValue::Create();
    event->SetString("type", type);
    event->SetInt("x", x);
    event->SetInt("y", y);
    event->SetInt("modifiers", modifiers);
    if (std::string(type) != "mouseMoved") {
      event->SetString("button", button);
      // The mask of held buttons: 1 left, 2 right, 4 middle. Any other name counts as left here.
      event->SetInt("buttons", button == "right" ? 2 : button == "middle" ? 4 : 1);
      event->SetInt("clickCount", 1);
    }
    browser->GetHost()->ExecuteDevToolsMethod(0, "Input.dispatchMouseEvent", event);
  }
}

nlohmann::json EvaluateInPage(CefRefPtr<CefBrowser> browser, const std::string& expression) {
  struct Observer : public CefDevToolsMessageObserver {
    void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int id, bool ok, const void* result, size_t size) override {
      // The observer also hears the results of other DevTools calls on this browser.
      if (id != wanted) return;
      auto parsed = nlohmann::json::parse(std::string(static_cast<const char*>(result), size), nullptr, false);
      if (ok && parsed.is_object() && parsed.contains("result") && !parsed.contains("exceptionDetails")) {
        // An expression that yields undefined has no value member and comes back as null.
        value = parsed["result"].value("value", nlohmann::json());
      }
      done = true;
    }
    int wanted = 0;
    nlohmann::json value;
    bool done = false;
    IMPLEMENT_REFCOUNTING(Observer);
  };
  if (!browser || !browser->GetHost()) return nullptr;
  CefRefPtr<Observer> observer = new Observer();
  CefRefPtr<CefRegistration> registration = browser->GetHost()->AddDevToolsMessageObserver(observer);
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("expression", expression);
  params->SetBool("returnByValue", true);
  params->SetBool("awaitPromise", true);
  observer->wanted = browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params);
  // An id of 0 means the call was not sent, so no result would come to end the wait.
  if (!observer->wanted) return nullptr;
  RunUntil([&] { return observer->done; });
  return observer->value;
}

CefRefPtr<CefValue> ProxyValue(const std::string& mode, const std::string& server) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString("mode", mode);
  if (!server.empty()) dict->SetString("server", server);
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dict);
  return value;
}

}  // namespace test_support
