// A proxy manager in a temporary user-data folder, with the engine's threads
// running and the test's thread as the UI thread. Results of asynchronous
// operations are awaited by pumping the UI queue under a deadline.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "browser/proxy_manager.h"
#include "browser/proxy_store.h"
#include "engine/cef_task.h"
#include "support/engine_loop.h"
#include "support/temp_dir.h"

namespace quorl {

inline const char kProxyCoreBinary[] = OMBRIX_BINARY_DIR "/tools/proxy-core/proxy-core";

inline ProxyNode MakeNode(const std::string& id, const std::string& type, const std::string& server, int port) {
  ProxyNode node;
  node.id = id;
  node.name = id;
  node.type = type;
  node.server = server;
  node.port = port;
  return node;
}

class ProxyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUORL_PROXY_CORE_BIN");
    ASSERT_TRUE(cef_engine::StartThreads());
  }
  void TearDown() override {
    manager.reset();
    cef_engine::StopThreads();
  }

  // A port base of its own for each test process, so parallel tests rarely
  // meet; below the range the kernel hands out to outgoing connections.
  static int TestPortBase() {
    return 22000 + static_cast<int>((static_cast<unsigned>(getpid()) * 7919u + std::time(nullptr)) % 10000u);
  }

  ProxyManager& Make(ProxyManagerSettings settings = {}) {
    if (settings.portBase == 21800) settings.portBase = TestPortBase();
    settings.secretService = false;  // never the keyring of whoever runs the tests
    manager.reset();
    manager = std::make_unique<ProxyManager>(dir.path(), [this] { ++changes; }, std::move(settings));
    return *manager;
  }

  void SaveStore(const ProxyState& state) {
    const auto protector = CredentialProtector::ForUserDataDir(dir.path());
    ASSERT_TRUE(protector);
    ASSERT_TRUE(WriteProxyStoreFile(dir / kProxyStoreFileName, state, *protector));
  }

  static bool RunUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return test_support::RunUiUntil(done, timeoutMs);
  }

  // Waits until every change is in proxy.json and the core was started for
  // the saved node set (the store is written off the UI thread).
  void Settle(ProxyManager& m, int timeoutMs = 30000) {
    ASSERT_TRUE(RunUntil([&] { return !m.SavesPending(); }, timeoutMs)) << "the store's saves did not settle";
  }

  // Starts an operation and waits for its one result.
  json Await(const std::function<void(ProxyManager::Callback)>& start, int timeoutMs = 15000) {
    auto calls = std::make_shared<int>(0);
    auto result = std::make_shared<json>();
    start([calls, result](const json& value) {
      ++*calls;
      *result = value;
    });
    EXPECT_TRUE(RunUntil([&] { return *calls > 0; }, timeoutMs)) << "no answer";
    CefDoMessageLoopWork();
    EXPECT_EQ(*calls, 1);
    return *result;
  }

  test_support::TempDir dir;
  std::unique_ptr<ProxyManager> manager;
  int changes = 0;
};

}  // namespace quorl
