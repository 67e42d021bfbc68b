// The engine runs once for the whole suite (one Chromium per request
// context); names like origin.test resolve to loopback only.
#include <gtest/gtest.h>

#include "support/engine_test_env.h"

namespace {

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(test_support::StartEngine({"host-resolver-rules=EXCLUDE 127.0.0.1,MAP origin.test 127.0.0.1,MAP * ~NOTFOUND"}));
  }
  void TearDown() override { test_support::StopEngine(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

}  // namespace
