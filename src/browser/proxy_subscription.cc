#include "browser/proxy_subscription.h"

#include "browser/json_util.h"
#include "browser/proxy_clash.h"
#include "browser/proxy_import_values.h"
#include "browser/proxy_link_readers.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_singbox_import.h"
#include "browser/text_util.h"
#include "platform/host_names.h"

namespace quorl {
namespace {

void AddOutbounds(const json& list, const std::string& subscription_id, std::vector<ProxyNode>& nodes) {
  for (const json& outbound : list) {
    if (std::optional<ProxyNode> node = NodeFromOutbound(outbound, subscription_id)) {
      nodes.push_back(std::move(*node));
    }
  }
}

// The nodes of a JSON document: a bare array of outbounds, a configuration
// with "outbounds", an object with "nodes", or one outbound object.
std::vector<ProxyNode> NodesFromJson(const json& doc, const std::string& subscription_id) {
  std::vector<ProxyNode> nodes;
  if (doc.is_array()) {
    AddOutbounds(doc, subscription_id, nodes);
  } else if (doc.is_object()) {
    const auto outbounds = doc.find("outbounds");
    const auto node_list = doc.find("nodes");
    if (outbounds != doc.end() && outbounds->is_array()) {
      AddOutbounds(*outbounds, subscription_id, nodes);
    } else if (node_list != doc.end() && node_list->is_array()) {
      AddOutbounds(*node_list, subscription_id, nodes);
    } else if (std::optional<ProxyNode> node = NodeFromOutbound(doc, subscription_id)) {
      nodes.push_back(std::move(*node));
    }
  }
  return nodes;
}

// Text editors and some providers start UTF-8 text with a byte-order mark.
std::string WithoutByteOrderMark(const std::string& text) {
  return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
}

std::vector<ProxyNode> Parse(const std::string& text, const std::string& subscription_id, ClashDnsSection* dns) {
  std::string t = TrimWhitespace(WithoutByteOrderMark(TrimWhitespace(text)));
  if (t.empty()) return {};

  if (t[0] == '{' || t[0] == '[') {
    if (const std::optional<json> doc = ParseJson(t)) {
      std::vector<ProxyNode> nodes = NodesFromJson(*doc, subscription_id);
      if (!nodes.empty() || ImportSkipCount() > 0) return nodes;
    }
  }

  // A blob of base64 holding links or a Clash document, on one line or
  // wrapped over several (as base64 and MIME encoders write it). Plain
  // "host:port:user:password" lines never decode: ':' is not base64.
  if (t.find("://") == std::string::npos && t.find("proxies:") == std::string::npos) {
    std::optional<std::string> decoded = Base64DecodeLoose(t);
    if (decoded && !decoded->empty()) t = WithoutByteOrderMark(std::move(*decoded));
  }

  if (t.find("proxies:") != std::string::npos || t.find("- {") != std::string::npos) {
    std::vector<ProxyNode> nodes = ParseClashYaml(t, subscription_id, dns);
    if (!nodes.empty() || ImportSkipCount() > 0) return nodes;
  }

  std::vector<ProxyNode> nodes;
  size_t start = 0;
  while (start <= t.size()) {
    size_t end = t.find('\n', start);
    if (end == std::string::npos) end = t.size();
    if (std::optional<ProxyNode> node = ParseShareLink(t.substr(start, end - start), subscription_id)) {
      nodes.push_back(std::move(*node));
    }
    start = end + 1;
  }
  return nodes;
}

}  // namespace

std::vector<ProxyNode> ParseSubscription(const std::string& text, const std::string& subscription_id,
                                         int* skipped, ClashDnsSection* dns, std::vector<RefusedNode>* refused) {
  ResetImportSkipCount();
  if (dns) *dns = {};
  if (refused) refused->clear();
  std::vector<ProxyNode> nodes = Parse(text, subscription_id, dns);
  if (skipped) *skipped = ImportSkipCount();
  // The server reaches the core, its resolver and its DNS queries as it is,
  // and the host fields and paths reach the server as they are.
  std::erase_if(nodes, [refused](ProxyNode& node) {
    UseAsciiHostNames(node);
    std::string why = NodeWireRefusal(node);
    if (why.empty()) return false;
    if (refused) refused->push_back({node.name, std::move(why)});
    return true;
  });
  return nodes;
}

void LeaveOutNodesOnThisMachine(std::vector<ProxyNode>& nodes, std::vector<RefusedNode>* refused) {
  std::erase_if(nodes, [refused](const ProxyNode& node) {
    if (!platform::NamesThisMachine(node.server)) return false;
    if (refused) {
      refused->push_back({node.name, "the server " + node.server +
                                         " is this machine, whose services a subscription may not be aimed at"});
    }
    return true;
  });
}

std::string RefusedNodesText(const std::vector<RefusedNode>& refused) {
  constexpr size_t kNamed = 5;  // a note, not a list of thousands
  std::string text;
  for (size_t i = 0; i < refused.size() && i < kNamed; ++i) {
    if (!text.empty()) text += " ";
    text += "\"" + refused[i].name + "\" was not imported: " + refused[i].why + ".";
  }
  if (refused.size() > kNamed) {
    text += " " + std::to_string(refused.size() - kNamed) + " more nodes were not imported.";
  }
  return text;
}

json RefusedNodesJson(const std::vector<RefusedNode>& refused) {
  json list = json::array();
  for (const RefusedNode& node : refused) list.push_back({{"name", node.name}, {"why", node.why}});
  return list;
}

}  // namespace quorl
