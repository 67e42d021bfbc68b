/*
 * Binds each slot of DesktopServices to its helper through a lambda that captures nothing, so the
 * returned struct carries no shared state, and a caller can replace one slot without affecting the
 * others.
 */
#include "browser/desktop_services.h"

#include "browser/shell_util.h"
#include "browser/system_info.h"
#include "engine/x11_desktop.h"

namespace quorl {

DesktopServices DefaultDesktopServices() {
  DesktopServices services;
  services.handlerName = [](const std::string& url) { return GetExternalProtocolHandlerName(url); };
  services.openUrl = [](const std::string& url) { return OpenExternalUrl(url); };
  services.openPath = [](const std::filesystem::path& path) { ShellOpenPath(path); };
  services.revealPath = [](const std::filesystem::path& path) { RevealInExplorer(path); };
  services.downloadsFolder = [] { return GetDownloadsFolder(); };
  services.personCanAnswer = [] { return cef_engine::DesktopWindowsActive(); };
  return services;
}

}  // namespace quorl
