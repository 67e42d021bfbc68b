// The extension calls that reach into a tab's page rather than the model:
// "tabs.sendMessage" (to the extension's content scripts), "tabs.inject"
// (script or style) and "tabs.capture" (the context's active tab as an
// image). Each replies once, later, from its completion.
//
// Page access follows Chrome: injection needs the "scripting" permission
// and a host permission for the tab's URL (or activeTab granted by a click);
// capture needs a host permission for the active tab's URL or that grant.
// Script carries the user's gesture only when the call followed a click.
//
// UI thread only; called from BrowserController::OnExtensionCall.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "browser/json_util.h"

namespace quorl {

class BrowserController;
struct ExtensionRecord;

void ExtSendMessage(BrowserController& controller, const std::string& profileId, const std::string& extensionId,
                    const json& args, std::function<void(json)> reply);
void ExtInject(BrowserController& controller, const std::string& profileId, const ExtensionRecord& record,
               const json& args, bool fromGesture, std::function<void(json)> reply);
void ExtCapture(BrowserController& controller, const std::string& profileId, const std::string& extensionId,
                const json& args, std::function<void(json)> reply);

// 64-bit FNV-1a of the bytes: the id that ties a removal to the style text
// that added it.
uint64_t Fnv1a64(const std::string& data);

}  // namespace quorl
