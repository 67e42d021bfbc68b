// Chromium's own launches of other applications, switched off. Left alone,
// Chromium hands a mailto: link to xdg-email, or opens its own (headless,
// invisible) prompt for any other application's scheme, and that prompt
// takes the tab's mouse input for good. The program alone decides which
// application starts (the client's OnBeforeBrowse and OnProtocolExecution),
// so every Chromium process runs with a folder of stand-in desktop tools
// first on its search path:
// - xdg-settings answers that Chromium itself is the handler of every URL
//   scheme, so Chromium treats each request as one it has already handled:
//   no prompt, no launch;
// - xdg-open and xdg-email start nothing, should Chromium ever get as far
//   as launching.
// The stand-ins live in the profile's own engine configuration folder.
// Any thread.
#pragma once

#include <string>

namespace cef_engine {

// The folder of stand-ins for the profile in `user_data_dir`.
std::string ExternalLaunchGuardDir(const std::string& user_data_dir);

// Writes the stand-ins into `dir` (made when missing). false with `error`
// set when any could not be written: Chromium would then launch on its own.
bool WriteExternalLaunchGuard(const std::string& dir, std::string* error);

// The search path Chromium gets: `dir`, then `inherited` (the standard
// system path when that is empty).
std::string GuardedSearchPath(const std::string& dir, const std::string& inherited);

}  // namespace cef_engine
