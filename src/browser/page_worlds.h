// The frames and JavaScript execution contexts ("worlds") of one page, as a
// scan over the DevTools protocol finds them (BrowserController::
// ScanPageWorlds in page_worlds.cc): the default world of every frame and
// the isolated worlds in which extensions' content scripts run.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browser/json_util.h"

namespace quorl {

struct PageWorld {
  int contextId = -1;      // the context's "id"; -1 when missing
  std::string origin;      // "chrome-extension://<id>" for an extension's world
  std::string frameId;     // auxData.frameId
  bool isDefault = false;  // auxData.isDefault: the page's own world
  std::string type;        // auxData.type: "isolated" for content scripts
};

struct PageWorlds {
  std::string mainFrameId;  // "" when the frame tree named none
  std::vector<PageWorld> worlds;  // in the order Chromium reported them
  // Each frame's URL as access is judged on it: a frame at "about:" (blank,
  // srcdoc) or without a URL takes its parent's, as its document does.
  std::map<std::string, std::string> frameUrls;
};

// The frame URLs of a "Page.getFrameTree" answer's "frameTree" into `urls`.
void CollectFrameUrls(const json& frameTree, std::map<std::string, std::string>& urls);

// One world from the "context" of a "Runtime.executionContextCreated" event;
// members of the wrong type count as missing.
PageWorld PageWorldFromContext(const json& context);

// The contexts to evaluate in, main frame first, at most one per frame:
// the default world for "MAIN", else the extension origin's isolated world.
// Each target carries its frame's position (0 for the main frame).
struct EvalTarget {
  int contextId = -1;
  int frameIndex = 0;
  bool mainFrame = false;
};
// With `frameAllowed`, a frame is taken only when it says yes to the frame's
// URL (one missing from frameUrls counts as "").
std::vector<EvalTarget> PickEvalTargets(const PageWorlds& worlds, const std::string& world,
                                        const std::string& extensionOrigin, bool allFrames,
                                        const std::function<bool(const std::string& url)>& frameAllowed = {});

}  // namespace quorl
