// One tab of a browser controller shown without the program's start, for
// tests of what a tab's page does through the controller: the controller's
// model gets workspace "home" with its active tab "t1" at `url`, and the
// tab's page is made in a view of its own with a content client of the
// controller, as the program makes a tab's page. Ending the object closes
// the page and detaches the client, so no late engine event reaches a
// controller that is going. UI thread only.
#pragma once

#include <string>

#include "browser/browser_controller.h"
#include "browser/content_client.h"

namespace test_support {

class SingleTabPage {
 public:
  SingleTabPage(quorl::BrowserController& controller, const std::string& url);
  ~SingleTabPage();
  SingleTabPage(const SingleTabPage&) = delete;
  SingleTabPage& operator=(const SingleTabPage&) = delete;

  // The tab's page once the engine has made it; null before and after.
  CefRefPtr<CefBrowser> browser() const;

 private:
  quorl::BrowserController& controller_;
  CefRefPtr<quorl::ContentClient> client_;
};

}  // namespace test_support
