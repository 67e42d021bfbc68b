// ChromiumUserAgent: the user agent the engine's Chromium processes give
// their pages, made from the version the executable tells ("chromium
// --version": headless Chromium otherwise calls itself "HeadlessChrome",
// which sign-in pages and bot checks turn away). Asking costs a process of
// 30-65 ms, so it is asked once, on a thread of its own, as soon as the
// engine starts: a launch waits for the answer only should it come first,
// and no launch runs a process of its own for it.
//
// The engine's application state owns one from CefInitialize to CefShutdown
// (cef_app.cc); each launch takes its answer from there (EngineUserAgent).
// Any thread.
#pragma once

#include <future>
#include <string>

namespace cef_engine {

class ChromiumUserAgent {
 public:
  // Starts asking `executable` at once.
  explicit ChromiumUserAgent(std::string executable);
  // Waits for the question under way (at most its time limit).
  ~ChromiumUserAgent();
  ChromiumUserAgent(const ChromiumUserAgent&) = delete;
  ChromiumUserAgent& operator=(const ChromiumUserAgent&) = delete;

  // The user agent of `executable`: the answer asked at construction
  // (waited for when it has not come yet), or, for another executable,
  // asked now. "" when the executable does not tell its version.
  std::string For(const std::string& executable) const;

 private:
  const std::string executable_;
  std::shared_future<std::string> answer_;
};

// Asks `executable` for its version now (a process; at most 5 s): the user
// agent of a desktop Chrome of that version, or "".
std::string AskUserAgent(const std::string& executable);

// The user agent of `executable` from the engine's ChromiumUserAgent (held
// by the application state from CefInitialize to CefShutdown, cef_app.cc);
// asked now when the engine is not initialized. Any thread.
std::string EngineUserAgent(const std::string& executable);

}  // namespace cef_engine
