// The proxy route submenu of the workspace and folder menus: inherit, direct
// and automatic, one submenu per subscription that has nodes, the nodes of no
// subscription, and the way to the proxy settings. Every choice sets the
// owner's rule through the controller, even when that rule is already in
// force. UI thread only.
#include <set>

#include "browser/browser_controller.h"
#include "browser/i18n.h"
#include "browser/item_menus.h"
#include "browser/proxy_regions.h"

namespace quorl {
namespace {

std::string Label(const char* key) { return I18n::Translate(key, {}); }

// "[JP] Tokyo 1  83 ms": region, the name without emoji, a measured latency.
std::string NodeLabel(const ProxyNode& node) {
  std::string label;
  if (!node.region.empty()) label += "[" + node.region + "] ";
  label += StripEmoji(node.name);
  if (node.latency_ms > 0) label += "  " + std::to_string(node.latency_ms) + " ms";
  return label;
}

std::function<void()> SetRuleAction(ProxyRouteOwner owner, const std::string& ownerId, const std::string& rule) {
  return OnController([owner, ownerId, rule](BrowserController& c) {
    if (owner == ProxyRouteOwner::kSpace) {
      c.SetSpaceProxy(ownerId, rule);
    } else {
      c.SetFolderProxy(ownerId, rule);
    }
  });
}

}  // namespace

void AddProxyRouteSubMenu(const BrowserController& controller, NativeMenu& menu, ProxyRouteOwner owner,
                          const std::string& ownerId, const std::string& rule) {
  if (!controller.proxies) return;
  const ProxyState& store = controller.proxies->State();
  CefRefPtr<CefMenuModel> sub = menu.AddSubMenu(Label("proxy.menu"));
  auto addChoice = [&](CefRefPtr<CefMenuModel> target, const std::string& label, const std::string& choice) {
    menu.AddCheckItem(target, label, rule == choice, SetRuleAction(owner, ownerId, choice));
  };
  addChoice(sub, Label(owner == ProxyRouteOwner::kSpace ? "proxy.inheritGlobal" : "proxy.inherit"), "");
  addChoice(sub, Label("proxy.direct"), "direct");
  addChoice(sub, Label("proxy.auto"), "auto");

  if (!store.nodes.empty()) {
    if (sub) sub->AddSeparator();
    std::set<std::string> subscriptionIds;
    for (const ProxySubscription& subscription : store.subscriptions) {
      subscriptionIds.insert(subscription.id);
      std::vector<const ProxyNode*> members;
      for (const ProxyNode& node : store.nodes) {
        if (!node.subscription_id.empty() && node.subscription_id == subscription.id) members.push_back(&node);
      }
      if (members.empty()) continue;
      CefRefPtr<CefMenuModel> group =
          menu.AddSubMenuTo(sub, subscription.name + " (" + std::to_string(members.size()) + ")");
      addChoice(group, Label("proxy.auto"), "auto:sub:" + subscription.id);
      if (group) group->AddSeparator();
      for (const ProxyNode* node : members) addChoice(group, NodeLabel(*node), node->id);
    }
    std::vector<const ProxyNode*> loose;
    for (const ProxyNode& node : store.nodes) {
      if (node.subscription_id.empty() || !subscriptionIds.count(node.subscription_id)) loose.push_back(&node);
    }
    if (!loose.empty()) {
      CefRefPtr<CefMenuModel> target = store.subscriptions.empty() ? sub : menu.AddSubMenuTo(sub, Label("proxy.nodesTitle"));
      for (const ProxyNode* node : loose) addChoice(target, NodeLabel(*node), node->id);
    }
  }
  if (sub) sub->AddSeparator();
  menu.AddItem(sub, Label("proxy.manageMenu"), OpenSheetAction("settings", {{"section", "proxy"}}), true);
}

}  // namespace quorl
