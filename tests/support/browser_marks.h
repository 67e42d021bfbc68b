// What a page shows of the browser it runs in, the marks sign-in pages and
// bot checks read: the script that gathers them in a page or a worker, and
// the check that they are a desktop Chrome's. Pure; any thread.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace test_support {

// A script expression, for a page or a worker, whose value is the marks:
// {ua, webdriver, brands, version}, `version` being the major version of the
// "Chromium" brand. It has no single quotes, so it fits in a
// single-quoted script string.
extern const char kBrowserMarksExpression[];

// Success when `marks` (kBrowserMarksExpression's value) are a desktop
// Chrome's of the engine's own version: its user agent, not "HeadlessChrome",
// no automation flag and no "Headless" brand; else what differs.
testing::AssertionResult IsDesktopBrowser(const nlohmann::json& marks);

}  // namespace test_support
