// Local proxy detection: the nine loopback ports well-known proxy programs
// listen on are probed on a thread of their own; the findings are reported
// and, when asked, added as nodes on the UI thread.
#include <ctime>

#include "browser/proxy_manager.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "browser/proxy_probes.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

struct KnownLocalProxy {
  int port;
  const char* type;
  const char* label;
};

// Table order is probe order, and so the order of the findings and of the nodes added. The type is
// taken from here; the probe does not establish which protocol the port speaks.
constexpr KnownLocalProxy kKnownLocalProxies[] = {
    {7897, "socks5", "Clash Verge (127.0.0.1:7897)"},
    {7890, "socks5", "Clash Mixed (127.0.0.1:7890)"},
    {7891, "socks5", "Clash SOCKS5 (127.0.0.1:7891)"},
    {10808, "socks5", "v2rayN / Xray (127.0.0.1:10808)"},
    {10809, "http", "v2rayN HTTP (127.0.0.1:10809)"},
    {1080, "socks5", "Local SOCKS5 (127.0.0.1:1080)"},
    {2080, "socks5", "sing-box / NekoBox (127.0.0.1:2080)"},
    {6153, "socks5", "Surge SOCKS5 (127.0.0.1:6153)"},
    {6152, "http", "Surge HTTP (127.0.0.1:6152)"},
};

// The limit handed to each probe: nine ports one after another come to about 9 x 80 = 720 ms when
// none answers in time.
constexpr int kDetectProbeMs = 80;

}  // namespace

// Probes on a worker thread, then posts the findings through the handle, because the node list is
// changed on the UI thread only. The callback runs there too, after any nodes were added and
// persisted.
void ProxyManager::DetectLocalClients(bool add, Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  const Handle post = MakeHandle();
  const auto stop = threads.stopFlag();
  threads.Start([post, stop, add, callback = std::move(callback)]() mutable {
    json found = json::array();
    for (const KnownLocalProxy& known : kKnownLocalProxies) {
      // Checked before each port so that a stop waits for one probe at most. Nothing is posted
      // then, and the callback does not run.
      if (stop->load()) return;
      const int ms = TcpProbe("127.0.0.1", known.port, kDetectProbeMs);
      if (ms > 0) found.push_back({{"latency", ms}, {"name", known.label}, {"port", known.port}, {"type", known.type}});
    }
    post([add, found = std::move(found), callback = std::move(callback)](ProxyManager& manager) {
      int added = 0;
      for (const json& entry : add ? found : json::array()) {
        const int port = entry["port"].get<int>();
        // Server and port decide, not the type: a node saved as http on localhost:7890 also keeps
        // the socks5 entry for 7890 from being added.
        const bool known = std::any_of(manager.state.nodes.begin(), manager.state.nodes.end(), [&](const ProxyNode& n) {
          return (n.server == "127.0.0.1" || n.server == "localhost") && n.port == port;
        });
        if (known) continue;
        ProxyNode node;
        node.id = NewId();
        node.name = entry["name"].get<std::string>();
        node.type = entry["type"].get<std::string>();
        node.server = "127.0.0.1";
        node.port = port;
        node.latency_ms = entry["latency"].get<int>();
        node.tested_at = static_cast<int64_t>(std::time(nullptr));
        manager.state.nodes.push_back(std::move(node));
        ++added;
      }
      // Persisted once for the whole batch, and not at all when every finding was known already.
      if (added > 0) manager.Persist(true);
      callback({{"added", added}, {"found", found}, {"ok", true}});
    });
  });
}

}  // namespace quorl
