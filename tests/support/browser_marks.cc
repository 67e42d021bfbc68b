/*
 * Gathers a browser's identifying values with one script expression and compares them with a
 * desktop Chrome's, building the expected user agent from the version the browser itself reports.
 */
#include "support/browser_marks.h"

#include <string>

namespace test_support {

// When no brand is named "Chromium", the empty object stands in for it and version becomes an
// empty string instead of the script throwing.
const char kBrowserMarksExpression[] =
    "({ua: navigator.userAgent, webdriver: navigator.webdriver === true,"
    " brands: navigator.userAgentData.brands.map(b => b.brand).join(),"
    " version: (navigator.userAgentData.brands.find(b => b.brand === \"Chromium\") || {}).version || \"\"})";

testing::AssertionResult IsDesktopBrowser(const nlohmann::json& marks) {
  if (!marks.is_object()) return testing::AssertionFailure() << "no marks: " << marks;
  const std::string version = marks.value("version", "");
  if (version.empty()) return testing::AssertionFailure() << "no Chromium brand: " << marks;
  const std::string desktop = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
                              version + ".0.0.0 Safari/537.36";
  if (marks.value("ua", "") != desktop) return testing::AssertionFailure() << "not " << desktop << ": " << marks;
  // A worker has no navigator.webdriver at all, as in any desktop Chrome.
  if (marks.value("webdriver", true)) return testing::AssertionFailure() << "automation flag: " << marks;
  if (marks.value("brands", "").find("Headless") != std::string::npos) {
    return testing::AssertionFailure() << "a headless brand: " << marks;
  }
  return testing::AssertionSuccess();
}

}  // namespace test_support
