// The controller on the fake engine over a proxy store of many nodes, with
// its UI pages loaded, for the benchmarks of the UI thread's work. Stopped
// with the object.
#pragma once

#include <memory>
#include <string>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/proxy_manager.h"
#include "browser/proxy_secrets.h"
#include "browser/proxy_store.h"
#include "many_proxy_nodes.h"
#include "support/engine_test_env.h"
#include "support/fake_chromium.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace bench_support {

// The controller started over a store of `nodes` proxy nodes, every UI page
// loaded, the proxy manager's published text in place and pushed to the
// pages (the sheet's first push carries the whole node list: a benchmark of
// one change must not count it), then `tabs` tabs added; stopped with the
// object.
class UiSession {
 public:
  UiSession(int nodes, int tabs) {
    fake_.Install();
    fake_.SetUnreadAbove(64 * 1024);
    started_ = test_support::StartEngine();
    env_.Set("QUORL_USER_DATA_DIR", data_.path().string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    quorl::InitAppPaths();
    const auto protector = quorl::CredentialProtector::ForUserDataDir(data_.path());
    if (!started_ || !protector ||
        !quorl::WriteProxyStoreFile(data_ / quorl::kProxyStoreFileName, bench_support::ManyProxyNodes(nodes),
                                    *protector)) {
      return;
    }
    controller_ = std::make_unique<quorl::BrowserController>();
    controller_->Start();
    controller_->StartUiPages();
    quorl::BrowserController& controller = *controller_;
    ready_ = test_support::RunUntil(
        [&] {
          for (bool ready : controller.uiReady) {
            if (!ready) return false;
          }
          return controller.readyForUrls && controller.proxies &&
                 controller.proxies->PublishedUiStateGeneration() == controller.proxies->StateGeneration() &&
                 controller.proxies->PublishedUiStateText()->size() > static_cast<size_t>(nodes) * 100 &&
                 !controller.pushPending && controller.sheetProxyNodes == controller.proxies->PublishedUiNodes();
        },
        60000) &&
             fake_.Drain();
    for (int t = 0; t < tabs; ++t) {
      controller.model.AddTab(controller.model.active_space_id,
                              "https://site" + std::to_string(t) + ".example.test/path/page?q=1", "", "");
    }
  }
  ~UiSession() {
    controller_.reset();
    if (started_) test_support::StopEngine();
    fake_.Uninstall();
  }

  bool ready() const { return ready_; }
  quorl::BrowserController& controller() { return *controller_; }
  bool Settle() { return fake_.Drain(); }

 private:
  test_support::FakeChromium fake_;
  test_support::TempDir data_;
  test_support::ScopedEnv env_;
  bool started_ = false;
  bool ready_ = false;
  std::unique_ptr<quorl::BrowserController> controller_;
};

}  // namespace bench_support
