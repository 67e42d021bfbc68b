// The one bounded wait of the tests: check a condition, nap, check again,
// until it holds or the deadline passes. Every wait in a test goes through
// it (directly or through RunUiUntil), so none can hang and none sleeps a
// fixed time hoping something finished. Any thread.
#pragma once

#include <functional>

namespace test_support {

// Calls done() until it returns true or timeout_ms passes, napping nap_ms
// between calls; done() is called once more at the deadline. Returns the
// last answer of done().
bool PollUntil(const std::function<bool()>& done, int timeout_ms, int nap_ms = 10);

}  // namespace test_support
