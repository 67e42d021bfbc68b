// What a start of the proxy core needs besides the binary: a loopback port
// for its control API and one per node it serves, the API's bearer secret,
// and its configuration in a sealed memory file (platform/memory_file.h),
// which the core reads from the descriptor it is handed: the configuration
// holds every node's password, and so never rests in a file on disk, not
// even for the moment between a plan and its start (a browser killed then
// leaves nothing behind). Building that for ten thousand
// nodes takes long enough to be planned on a worker thread (an import does),
// and for a handful it is planned in place (every other restart); either way
// the UI thread then only starts the process. The plan holds its ports
// from their pick until the owner lets them go, once the core listens on
// them (platform/held_port.h): the port of an idle listener, or one the
// kernel could hand out to anybody (a large store's ports, or a new core's
// planned beside the running one, reach the ephemeral range), is never taken
// meanwhile by an exclusive bind. A listener that sets SO_REUSEADDR can
// still bind past a hold: the ports this program's own listeners may use are
// never picked (own_listener_ports.h, CorePortPick), and a core that finds a port taken
// all the same ends with kCorePortTakenStatus and is started again at once
// (the proxy manager) on the ports it kept and new ones for those it lost
// (RepickLostCorePorts). Pure except for the ports it holds and the memory
// file it makes; any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/proxy_records.h"
#include "platform/file_descriptor.h"
#include "platform/held_port.h"

namespace quorl {

class OwnListenerPorts;

// Where a plan picks the core's ports: from `base` up, passing by the ports
// the program's own listeners may use (`own`; none when null).
struct CorePortPick {
  int base = 0;
  std::shared_ptr<const OwnListenerPorts> own;
};

struct CoreLaunchPlan {
  bool ok = false;  // the ports were found and the configuration made
  int apiPort = 0;
  std::map<std::string, int> localPorts;  // node id -> port, for the nodes the core serves
  std::string apiSecret;
  // Every port above, held until the core listens on them all (its control
  // API answers: it binds that last). Shared by the plan's copies.
  std::shared_ptr<std::vector<platform::HeldPort>> heldPorts;
  // The configuration, in a sealed memory file positioned at its start.
  // Shared by the plan's copies; freed with the last of them.
  std::shared_ptr<const platform::UniqueFd> config;
};

// Plans a start serving `nodes`. Nodes the core would refuse are left out, so
// that one bad value does not stop the core for every node.
CoreLaunchPlan PlanCoreLaunch(const std::vector<ProxyNode>& nodes, const std::vector<ProxySubscription>& subscriptions,
                              const CorePortPick& pick);

// The ports of a start whose core ended because one of them was in use when
// it bound: what the next start keeps.
struct KeptCorePorts {
  int apiPort = 0;
  std::shared_ptr<const std::map<std::string, int>> localPorts;  // node id -> port; may be null
  std::shared_ptr<std::vector<platform::HeldPort>> holds;        // the ports above, still held
};

// Plans a start as PlanCoreLaunch does, on the ports of `kept` that nothing
// listens on now; only the ports a listener took (and those of nodes `kept`
// has none for) are picked anew: under ports taken and freed all the time a
// new pick of ten thousand ports would lose some of its own. The holds of
// the kept ports move into the plan; those of lost ports are let go.
CoreLaunchPlan RepickLostCorePorts(const std::vector<ProxyNode>& nodes,
                                   const std::vector<ProxySubscription>& subscriptions, const CorePortPick& pick,
                                   KeptCorePorts kept);

}  // namespace quorl
