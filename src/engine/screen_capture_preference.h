// Screen capture stays off in every profile the engine starts. Chromium
// answers a page's getDisplayMedia with its own source picker, which nobody
// sees when it runs headless: the promise never settles and the picker holds
// the tab's mouse and key input until the page is left. With the profile's
// screen capture preference off, Chromium refuses the request at once
// (NotAllowedError), as it refuses camera and microphone without a device or
// prompt, and no picker opens. The preference lives in the profile's
// "Default/Preferences" file, which Chromium reads at its start and keeps
// afterwards; it is written before each start, while no Chromium runs on the
// folder. Any thread.
#pragma once

#include <string>

namespace cef_engine {

// Sets "hardware.screen_capture_enabled" to false in the preference file of
// `user_data_dir`, keeping every other preference. A file that exists but
// cannot be read as JSON is left alone (Chromium starts that profile afresh
// anyway, and a file this process cannot read may still be Chromium's).
// true when the preference is off in the file afterwards.
bool DenyScreenCapture(const std::string& user_data_dir);

}  // namespace cef_engine
