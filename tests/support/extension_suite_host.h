// What the extension suites on real Chromium hold for a suite's life: a
// user-data folder under a temporary root; a loopback server whose "/report"
// collects what the extensions post ({"name", "value"}) and whose other paths
// serve a small titled page; the renderer app the UI pages need; the
// environment that points the program at that folder and at the UI; and the
// "load-extension" switch as the suite found it, given back at the end so
// later suites start their profiles without these extensions. Made and
// ended on the test's UI thread; the reports may be read from any.
//
// End() gives back what the suite changed (switch, renderer app,
// environment). The suites then leave the object, its folder and its server
// for the process's life: their profiles' Chromium may still be closing in
// that folder when the suite ends.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/renderer_app.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace test_support {

class ExtensionSuiteHost {
 public:
  struct Report {
    std::string name;
    nlohmann::json value;
  };

  ExtensionSuiteHost();
  void End();
  ExtensionSuiteHost(const ExtensionSuiteHost&) = delete;
  ExtensionSuiteHost& operator=(const ExtensionSuiteHost&) = delete;

  std::filesystem::path Root() const { return root_.path(); }
  std::filesystem::path DataDir() const { return root_.path() / "data"; }
  std::string Url(const std::string& path) const { return server_.Url(path); }

  // The values reported under `name` so far, in order of arrival.
  std::vector<nlohmann::json> Reports(const std::string& name) const;
  void ClearReports();

  // Sets the switch to the suite's first value followed by `folders` (a
  // comma-separated list) and returns what it set.
  std::string LoadExtensions(const std::string& folders);

  // workspace.json for a browser that restores these workspaces, their tabs'
  // paths on the loopback server.
  void WriteSession(const SpacesWithTabs& spaces) const;

 private:
  TempDir root_;
  mutable std::mutex mutex_;
  std::vector<Report> reports_;  // guarded by mutex_
  LoopbackHttpServer server_;
  CefRefPtr<quorl::RendererApp> renderer_;
  std::optional<ScopedEnv> env_;
  std::string previous_load_;
};

}  // namespace test_support
