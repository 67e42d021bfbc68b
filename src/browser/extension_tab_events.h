// Tab events extensions hear that no single call site of the controller
// owns: "tabs.onCreated" for every tab that joins the model, whoever opened
// it (a person, an agent, a page or an extension), as Chrome announces every
// new tab.
//
// UI thread only.
#pragma once

#include <string>

namespace quorl {

class BrowserController;

// Announces the tab `tabId`, just added to the model, to the extensions of
// its context that listen for "tabs.onCreated". Nothing for a tab not in
// the model.
void AnnounceNewTabToExtensions(BrowserController& controller, const std::string& tabId);

}  // namespace quorl
