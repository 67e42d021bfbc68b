// The "ombrix://newtab/" host of a profile: the new-tab page's files from
// the "newtab/" folder of the UI folder (and the shared "shared/" and
// "vendor/" folders), and "data.js", a script that sets
// `window.__QUORL_NEWTAB__` to the data document (newtab_data.h) of the
// workspace or account whose cookie jar the profile uses.
//
// SpaceProfiles registers one factory per profile, made with the profile's
// session id, so a page only ever receives its own workspace's or account's
// data. Only a new-tab page itself may load the page's parts: a web page
// that embeds "data.js" with a script tag is refused, and in the address bar
// only the page itself ("", "index.html") loads.
//
// Create runs on the engine's IO thread; the factory holds only its id.
// A refusal is "no handler" and is not logged.
#pragma once

#include <string>

#include "engine/cef_scheme.h"

namespace quorl {

inline constexpr char kNewTabDataScriptPrefix[] = "window.__QUORL_NEWTAB__=";

class NewTabSchemeHandlerFactory : public CefSchemeHandlerFactory {
 public:
  explicit NewTabSchemeHandlerFactory(std::string dataId) : dataId(std::move(dataId)) {}
  // CefSchemeHandlerFactory methods:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override;

 private:
  const std::string dataId;
  IMPLEMENT_REFCOUNTING(NewTabSchemeHandlerFactory);
};

}  // namespace quorl
