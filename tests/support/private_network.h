// A test that takes loopback ports by the thousand, or that must find a port
// it let go closed, runs in a network namespace of its own, so that the tests
// running beside it never meet its ports: the test, as first started, runs
// itself again in a child process under `unshare --map-current-user --net` (a
// user namespace that maps this user to itself, and a network namespace whose
// loopback it brings up), and reports how that run went. Test thread only.
//
//   TEST(Suite, Name) {
//     RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(kMs);
//     ... the test itself, alone on its loopback ...
//   }
#pragma once

#include <string>

namespace test_support {

// true in the run inside the private namespace; the first call there brings
// the loopback up (false, with a test failure, when it cannot).
bool InPrivateNetwork();

struct PrivateNetworkRun {
  bool started = false;  // false: no user and network namespace could be made here
  bool passed = false;   // the run ended within the time, with every check passed
  std::string output;    // what it wrote (or why it did not start)
};

// Runs the current test (its full name as the filter) again in a private
// network namespace and waits up to timeout_ms for it to end.
PrivateNetworkRun RunTestInPrivateNetwork(int timeout_ms);

}  // namespace test_support

// Skips where no namespace can be made; otherwise the outer run passes or
// fails as the inner one did, and only the inner one goes on past it.
#define RUN_TEST_ALONE_ON_A_LOOPBACK_OF_ITS_OWN(timeout_ms)                          \
  if (!test_support::InPrivateNetwork()) {                                          \
    const test_support::PrivateNetworkRun private_run =                             \
        test_support::RunTestInPrivateNetwork(timeout_ms);                          \
    if (!private_run.started) GTEST_SKIP() << private_run.output;                   \
    EXPECT_TRUE(private_run.passed) << private_run.output;                          \
    return;                                                                         \
  }
