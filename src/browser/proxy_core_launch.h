// What a start of the proxy core needs besides the binary: a loopback port
// for its control API and one per node it serves, the API's bearer secret,
// and its configuration written to a file. Building that for ten thousand
// nodes takes long enough to be planned on a worker thread (an import does),
// and for a handful it is planned in place (every other restart); either way
// the UI thread then only starts the process. Pure except for the ports it
// probes and the file it writes; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "browser/proxy_records.h"

namespace quorl {

struct CoreLaunchPlan {
  bool ok = false;  // the ports were found and the configuration written
  int apiPort = 0;
  std::map<std::string, int> localPorts;  // node id -> port, for the nodes the core serves
  std::string apiSecret;
};

// Plans a start serving `nodes`, writing the configuration to `configPath`
// (owner-only: it holds the nodes' credentials in plain text). Nodes the core
// would refuse are left out, so that one bad value does not stop the core for
// every node.
CoreLaunchPlan PlanCoreLaunch(const std::vector<ProxyNode>& nodes, const std::vector<ProxySubscription>& subscriptions,
                              int portBase, const std::filesystem::path& configPath);

}  // namespace quorl
