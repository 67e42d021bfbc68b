// Subscriptions: adding, refreshing (download, parse, replace the nodes with
// their ids carried over) and removing. A refresh that fails in any way,
// a body cut off at the size limit included, leaves the old nodes in place.
#include "browser/proxy_subscriptions_refresh.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "browser/proxy_dns.h"
#include "browser/proxy_manager.h"
#include "browser/proxy_prepared_store.h"
#include "browser/proxy_store.h"
#include "engine/cef_log.h"
#include "engine/cef_request_context.h"
#include "engine/cef_task.h"
#include "browser/proxy_subscription.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

// Takes a subscription from its address to nodes in the store, and out again. AddSubscription
// commits the record, waits until it is saved, then calls RefreshSubscription, which downloads the
// body, has a worker parse it and comes back to the UI thread in ApplySubscription. That prepares
// the new store for a worker to write, or falls back to RefreshInPlace, which swaps the nodes
// directly. `refreshing` holds a subscription's id while this runs, so a path that ends a refresh
// must erase it. Since the state can change between the steps, they pass the id along and look the
// subscription up again.
const char kSubscriptionUserAgent[] = "clash.meta/v1.18.0 OmbrixBrowser/0.3.8";

json Failure(const char* code) { return {{"code", code}, {"ok", false}}; }

// A cut body could still parse, as a shorter list, and the refresh would then drop the nodes past
// the cut; so it is refused even with status 200. The status must be exactly 200: a 204 or a 206
// counts as a failure.
bool UsableBody(const ProxyFetchResult& result) {
  return !result.truncated && result.status == 200 && !result.body.empty();
}

}  // namespace

// Reads a header such as "upload=10; Download = 20; total=100": split at ';', then at the first
// '=', with both sides trimmed and the key lowercased, giving upload 10, download 20, total 100.
// Parts without '=' and unknown keys are passed over, and a repeated key takes its last value.
SubscriptionUserinfo ParseSubscriptionUserinfo(const std::string& header) {
  SubscriptionUserinfo info;
  size_t start = 0;
  // `<=` lets an empty header or a trailing ';' make one more pass over an empty part, which the
  // missing '=' skips. After the last part `end` is the header's size, so `start` becomes size + 1
  // and the loop ends.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    const std::string part = TrimWhitespace(header.substr(start, end - start));
    // Advanced before either `continue` below; otherwise a skipped part would be read again
    // forever.
    start = end + 1;
    const size_t equals = part.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = ToLowerAscii(TrimWhitespace(part.substr(0, equals)));
    const std::string valueText = TrimWhitespace(part.substr(equals + 1));
    // strtoll stops at the first character that is no digit, so "12.5" gives 12 and "" or "abc"
    // gives 0; a number too large is clamped to the type's limit.
    const int64_t value = static_cast<int64_t>(std::strtoll(valueText.c_str(), nullptr, 10));
    int64_t* field = key == "upload"     ? &info.upload
                     : key == "download" ? &info.download
                     : key == "total"    ? &info.total
                     : key == "expire"   ? &info.expire
                                         : nullptr;
    if (!field) continue;
    *field = value;
    // Set by a known key only, whatever its value. MarkRefreshed relies on it to tell a header
    // that says nothing from one that reports zeros.
    info.found = true;
  }
  return info;
}

namespace {

// The length goes before the bytes, so a name may hold any character without being taken for a
// separator: "ab" takes 4 + 2 = 6 bytes. The length is in the machine's own byte order, so the
// packed form is for use in memory. A field must be shorter than 4 GiB.
void PackField(std::string& packed, std::string_view field) {
  const uint32_t size = static_cast<uint32_t>(field.size());
  packed.append(reinterpret_cast<const char*>(&size), sizeof size);
  packed.append(field);
}

// Takes the next field off the front of `packed`, which must stand at the start of a field
// PackField wrote. The result points into the packed buffer and copies nothing. The length is read
// with memcpy because a field can begin at any, unaligned, offset.
std::string_view UnpackField(std::string_view& packed) {
  uint32_t size = 0;
  std::memcpy(&size, packed.data(), sizeof size);
  const std::string_view field = packed.substr(sizeof size, size);
  packed.remove_prefix(sizeof size + size);
  return field;
}

}  // namespace

// Not explicit in use: RefreshInPlace hands a plain node vector to CarryOverNodeIds, and the
// temporary built here lives until that call returns.
NodeIdKeys::NodeIdKeys(const std::vector<ProxyNode>& nodes) {
  Pack(nodes, [](const ProxyNode&) { return true; });
}

// Filters while packing, so the replaced nodes' other fields are not copied on the UI thread.
NodeIdKeys NodeIdKeys::Of(const std::vector<ProxyNode>& nodes, const std::string& subscriptionId) {
  NodeIdKeys keys;
  keys.Pack(nodes, [&](const ProxyNode& node) { return node.subscription_id == subscriptionId; });
  return keys;
}

// Two passes: the first adds up the size so that the buffer is allocated once, the second appends
// id, name, server and port. With a 4-byte int the fixed part is 16 bytes, so a node with an id of
// 36, a name of 5 and a server of 11 bytes takes 68. Read takes the fields in this same order;
// change both together.
void NodeIdKeys::Pack(const std::vector<ProxyNode>& nodes, const std::function<bool(const ProxyNode&)>& wanted) {
  constexpr size_t kFixed = 3 * sizeof(uint32_t) + sizeof(int);
  size_t size = 0;
  for (const ProxyNode& node : nodes) {
    if (wanted(node)) size += kFixed + node.id.size() + node.name.size() + node.server.size();
  }
  packed_.reserve(size);
  for (const ProxyNode& node : nodes) {
    if (!wanted(node)) continue;
    PackField(packed_, node.id);
    PackField(packed_, node.name);
    PackField(packed_, node.server);
    packed_.append(reinterpret_cast<const char*>(&node.port), sizeof node.port);
  }
}

// The keys' strings are views into `packed_`, so they are good only while this object lives
// unchanged. Records follow one another with no count in front; the loop ends when the last one
// has used up the buffer.
std::vector<NodeIdKeys::Key> NodeIdKeys::Read() const {
  std::vector<Key> keys;
  std::string_view rest = packed_;
  while (!rest.empty()) {
    Key& key = keys.emplace_back();
    key.id = UnpackField(rest);
    key.name = UnpackField(rest);
    key.server = UnpackField(rest);
    // The port has no length in front: its raw bytes are copied back, so key.port must have the
    // same size as the node's port that Pack appended.
    std::memcpy(&key.port, rest.data(), sizeof key.port);
    rest.remove_prefix(sizeof key.port);
  }
  return keys;
}

// Gives each new node the id of the old node it continues, by name first, then by server and port,
// so that what refers to the node by id still finds it. With old "A" (id 1, x:443) and "B" (id 2,
// y:443), a new "A" at z:443 gets 1 and a new "C" at y:443 gets 2. A node that matches neither way
// keeps its fresh id.
void CarryOverNodeIds(const NodeIdKeys& oldNodes, std::span<ProxyNode> newNodes) {
  std::map<std::string_view, std::string_view> byName;
  std::map<std::string, std::string_view> byEndpoint;
  for (const NodeIdKeys::Key& key : oldNodes.Read()) {
    // Old nodes that share a name or an endpoint overwrite each other here, so the last one's id
    // is the one offered. The names and ids are views into `oldNodes`; the endpoint keys are built
    // strings and so are owned by their map.
    byName[key.name] = key.id;
    byEndpoint[std::string(key.server) + ":" + std::to_string(key.port)] = key.id;
  }
  // Ids already given out. Names and endpoints can repeat in a subscription, and without this two
  // nodes would end up with one id.
  std::set<std::string_view> taken;
  for (ProxyNode& node : newNodes) {
    const auto name = byName.find(node.name);
    if (name != byName.end() && !taken.count(name->second)) {
      node.id = name->second;
      taken.insert(name->second);
      continue;
    }
    // Also reached when the name matched but its id was taken. Nodes are served in list order, so
    // an earlier node's endpoint match can use up an id that a later node would have matched by
    // name.
    const auto endpoint = byEndpoint.find(node.server + ":" + std::to_string(node.port));
    if (endpoint != byEndpoint.end() && !taken.count(endpoint->second)) {
      node.id = endpoint->second;
      taken.insert(endpoint->second);
    }
  }
}

// Gives the host with its port: "u:p@host:8443" between the scheme and the first '/' becomes
// "host:8443". Text without "://" gives "".
std::string SubscriptionNameFromUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const size_t begin = scheme + 3;
  const size_t slash = url.find('/', begin);
  std::string authority = url.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
  // The login part is cut off so that it does not become part of a displayed name. The last '@' is
  // used because a password may itself contain one.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

void ProxyManager::AddSubscription(const std::string& url, const std::string& name, CefRequestContext* context,
                                   Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  // A case-sensitive test of the prefix alone; whether the rest is a usable address shows when it
  // is fetched.
  const bool accepted = (url.rfind("http://", 0) == 0) || (url.rfind("https://", 0) == 0);
  if (!accepted) {
    MakeHandle()([callback = std::move(callback)](ProxyManager&) { callback(Failure("proxy.invalidSubUrl")); });
    return;
  }
  // Taken before the record is added, so that undoing removes it again. The nodes are left out
  // because adding a subscription does not touch them.
  const Undo undo = UndoAllButNodes(state);
  ProxySubscription sub;
  sub.id = NewId();
  sub.name = name.empty() ? SubscriptionNameFromUrl(url) : name;
  sub.url = url;
  // Copied now, since `sub` is moved into the list on the next line.
  const std::string id = sub.id;
  state.subscriptions.push_back(std::move(sub));
  if (std::optional<json> failed = CommitOrRollback(undo, false)) {
    MakeHandle()([callback = std::move(callback), answer = *failed](ProxyManager&) { callback(answer); });
    return;
  }
  // Fetched once its record is on disk: a write that fails takes the
  // subscription back, and the caller hears the save's error, not that the
  // subscription it just added is unknown.
  CefRefPtr<CefRequestContext> keptContext(context);
  // The reference in `keptContext` keeps the request context alive until the save is reported; the
  // raw pointer is promised only for this call.
  WhenSaved([post = MakeHandle(), id, keptContext, callback = std::move(callback)](bool saved) mutable {
    post([id, keptContext, saved, callback = std::move(callback)](ProxyManager& manager) mutable {
      if (!saved) return callback(manager.SaveFailureAnswer());
      manager.RefreshSubscription(id, keptContext.get(), std::move(callback));
    });
  });
}

void ProxyManager::RefreshSubscription(const std::string& id, CefRequestContext* context, Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  const auto sub = std::find_if(state.subscriptions.begin(), state.subscriptions.end(),
                                [&](const ProxySubscription& s) { return s.id == id; });
  if (sub == state.subscriptions.end()) {
    MakeHandle()([callback = std::move(callback)](ProxyManager&) { callback(Failure("proxy.subNotFound")); });
    return;
  }
  // Copied so that nothing below depends on `sub`, which a change to the list of subscriptions
  // would invalidate.
  const std::string url = sub->url;
  // Inserted before Changed, so that the state announced already shows the refresh.
  refreshing.insert(id);
  Changed(Nodes::kAsLastCopied);
  const Handle post = MakeHandle();
  settings_.fetch(url, {{"User-Agent", kSubscriptionUserAgent}, {"Accept", "*/*"}}, context,
                  [post, id, callback = std::move(callback)](const ProxyFetchResult& result) mutable {
                    // Megabytes of body: copied once here, then shared with
                    // the worker that reads it.
                    auto fetched = std::make_shared<const ProxyFetchResult>(result);
                    post([id, fetched, callback = std::move(callback)](ProxyManager& manager) {
                      // The subscription may have been removed during the download.
                      // OnSubscriptionFetched sorts out which of the two cases it is, so the
                      // worker starts only for a body worth reading.
                      const bool known =
                          std::any_of(manager.state.subscriptions.begin(), manager.state.subscriptions.end(),
                                      [&](const ProxySubscription& s) { return s.id == id; });
                      if (!known || !UsableBody(*fetched)) {
                        return manager.OnSubscriptionFetched(id, *fetched, callback);
                      }
                      // Read on a worker thread, then written on another
                      // (ApplySubscription): the subscription stays
                      // "refreshing" meanwhile.
                      manager.threads.Start([back = manager.MakeHandle(), id, fetched, callback] {
                        // Shared so that the closure carrying the nodes back can be copied without
                        // copying them. ApplySubscription then moves them out, leaving this vector
                        // empty.
                        auto read = std::make_shared<std::vector<ProxyNode>>();
                        int skipped = 0;
                        ClashDnsSection dns;
                        std::vector<RefusedNode> refused;
                        *read = ParseSubscription(fetched->body, id, &skipped, &dns, &refused);
                        // ParseSubscription clears `refused` when it starts, so this must follow
                        // it, adding to the same list. If no node is left, ApplySubscription
                        // treats the refresh as failed and puts the notes into its error.
                        LeaveOutNodesOnThisMachine(*read, &refused);
                        // The nodes left out are noted on the subscription
                        // with what of its DNS section was not taken.
                        if (!refused.empty()) dns.notes.push_back(RefusedNodesText(refused));
                        back([id, read, skipped, dns, userinfo = fetched->userinfo, callback](ProxyManager& m) {
                          m.ApplySubscription(id, std::move(*read), skipped, dns, userinfo, callback);
                        });
                      });
                    });
                  });
}

// Answers a download that gave nothing to read, or whose subscription is
// gone (RefreshSubscription reads a usable body).
void ProxyManager::OnSubscriptionFetched(const std::string& id, const ProxyFetchResult& result,
                                         const Callback& callback) {
  const auto sub = std::find_if(state.subscriptions.begin(), state.subscriptions.end(),
                                [&](const ProxySubscription& s) { return s.id == id; });
  // Checked first: without a record there is nowhere to keep an error, so nothing is written.
  if (sub == state.subscriptions.end()) {
    refreshing.erase(id);
    Changed(Nodes::kAsLastCopied);
    return callback(Failure("proxy.subNotFound"));
  }
  // Tested before the status, because a cut body can come with status 200. An empty body that came
  // with 200 is noted as "HTTP 200".
  if (result.truncated) return FailRefresh(id, "Response too large", Failure("proxy.subFetchFailed"), callback);
  return FailRefresh(id, "HTTP " + std::to_string(result.status), Failure("proxy.subFetchFailed"), callback);
}

// `error` is kept on the subscription, while `answer` goes to the caller. Nodes, DNS servers and
// traffic figures stay as the last good refresh left them. The callback comes last, when the state
// is settled and announced.
void ProxyManager::FailRefresh(const std::string& id, const std::string& error, json answer,
                               const Callback& callback) {
  refreshing.erase(id);
  for (ProxySubscription& sub : state.subscriptions) {
    if (sub.id == id) sub.last_error = error;
  }
  WriteStore();  // the error is only a note: a store that cannot be written still answers the fetch's failure
  Changed(Nodes::kAsLastCopied);
  callback(answer);
}

namespace {

// A subscription's record as a successful refresh leaves it.
void MarkRefreshed(ProxySubscription& sub, const std::string& userinfo, ClashDnsSection dns) {
  const SubscriptionUserinfo info = ParseSubscriptionUserinfo(userinfo);
  // Without a known key the earlier figures stay. With one, all four are replaced, and those the
  // header did not name take the defaults of SubscriptionUserinfo.
  if (info.found) {
    sub.upload_bytes = info.upload;
    sub.download_bytes = info.download;
    sub.total_bytes = info.total;
    sub.expire_at = info.expire;
  }
  sub.updated_at = static_cast<int64_t>(std::time(nullptr));
  // What of the subscription was not taken (a DNS server aimed at this
  // machine, nodes whose server is no host name) is its note: the refresh
  // itself succeeded.
  sub.last_error.clear();
  for (const std::string& note : dns.notes) sub.last_error += (sub.last_error.empty() ? "" : " ") + note;
  // Replaced even when empty: a body without a DNS section drops the servers an earlier refresh
  // had set.
  sub.proxy_dns = std::move(dns.proxy_dns);
  sub.bootstrap_dns = std::move(dns.bootstrap_dns);
}

}  // namespace

// The new nodes replace the subscription's nodes as a prepared change
// (proxy_prepared_store.h): the store is written and the core planned on a
// worker, and the UI thread copies only the other subscriptions' nodes and
// the replaced nodes' ids, names and addresses.
void ProxyManager::ApplySubscription(const std::string& id, std::vector<ProxyNode> nodes, int skipped,
                                     ClashDnsSection dns, const std::string& userinfo, const Callback& callback) {
  CEF_REQUIRE_UI_THREAD();
  // An empty list is a failure, otherwise the refresh would delete every node of the subscription.
  // `skipped` picks the reason: 0 nodes with 3 skipped answers "proxy.importUnsupported", 0 with 0
  // skipped "proxy.importEmpty".
  if (nodes.empty()) {
    const bool unsupported = skipped > 0;
    json answer = Failure(unsupported ? "proxy.importUnsupported" : "proxy.importEmpty");
    answer["skipped"] = skipped;
    std::string error = unsupported ? "Unsupported protocols" : "No nodes found";
    for (const std::string& note : dns.notes) error += ". " + note;
    return FailRefresh(id, error, answer, callback);
  }
  const bool known = std::any_of(state.subscriptions.begin(), state.subscriptions.end(),
                                 [&](const ProxySubscription& s) { return s.id == id; });
  // RefreshInPlace covers both cases: it answers "proxy.subNotFound" itself when the subscription
  // is gone.
  if (!known || storeKeptInPlace) {
    return PreparedImport::RefreshInPlace(*this, id, std::move(nodes), skipped, std::move(dns), userinfo, callback);
  }
  auto prepared = std::make_shared<PreparedImport>();
  prepared->refreshedId = id;
  std::vector<ProxyNode> kept;
  for (const ProxyNode& node : state.nodes) {
    if (node.subscription_id != id) kept.push_back(node);
  }
  ProxyState& next = prepared->next;
  next = CopyWithNodes(state, std::move(kept));
  // Read from `state`, since `next` holds only the other nodes by now.
  prepared->replacedKeys = NodeIdKeys::Of(state.nodes, id);
  // Counted before PlaceIncoming can add the new nodes. With 100 nodes, 30 of them from this
  // subscription, and 40 arriving, this is 70 and `added` is 40.
  prepared->baseNodeCount = next.nodes.size();
  prepared->added = static_cast<int>(nodes.size());
  prepared->incomingSubscriptionId = id;
  prepared->incoming = std::move(nodes);
  // Marks the copy in `next`; the live record is not touched here. The search cannot miss, as
  // `known` was checked above. `dns` is passed as a copy because both ways on from here still need
  // it.
  MarkRefreshed(*std::find_if(next.subscriptions.begin(), next.subscriptions.end(),
                              [&](const ProxySubscription& s) { return s.id == id; }),
                userinfo, dns);
  // The credential key the sealed store needs is found or made here; without
  // one the change is refused the usual way. Only without a key are the new
  // nodes put in place here, to see whether they need one.
  if (!protector.HasKey()) prepared->PlaceIncoming();
  // The nodes were moved into `prepared`, so the fallback takes them back from there. It starts
  // over from `state`, which the work on `next` has not changed.
  if (!EnsureCredentialKeyFor(next)) {
    return PreparedImport::RefreshInPlace(*this, id, prepared->TakeNodes(), skipped, std::move(dns), userinfo,
                                          callback);
  }
  prepared->skipped = skipped;
  prepared->dns = std::move(dns);
  prepared->userinfo = userinfo;
  prepared->callback = callback;
  PreparedImport::WriteOnWorker(*this, prepared);
}

// Replaces the nodes in the live state at once, on the calling thread, and answers when the commit
// has been accepted or refused.
void ProxyManager::PreparedImport::RefreshInPlace(ProxyManager& manager, const std::string& id,
                                                  std::vector<ProxyNode> nodes, int skipped, ClashDnsSection dns,
                                                  const std::string& userinfo, const Callback& callback) {
  ProxyState& state = manager.state;
  // Done first, so that no way out leaves the subscription shown as refreshing. The set belongs to
  // the manager, not to the state, so a rollback does not bring the id back.
  manager.refreshing.erase(id);
  const auto sub = std::find_if(state.subscriptions.begin(), state.subscriptions.end(),
                                [&](const ProxySubscription& s) { return s.id == id; });
  if (sub == state.subscriptions.end()) {  // removed while it was read
    manager.Changed(Nodes::kAsLastCopied);
    return callback(Failure("proxy.subNotFound"));
  }
  // Rare (a refresh overtaken by another change): the whole store is kept
  // to be put back.
  auto before = std::make_shared<const ProxyState>(state);
  // Must follow the copy in `before`, so that a rollback also restores the record's figures, note
  // and DNS servers.
  MarkRefreshed(*sub, userinfo, std::move(dns));
  std::vector<ProxyNode> oldNodes;
  for (const ProxyNode& node : state.nodes) {
    if (node.subscription_id == id) oldNodes.push_back(node);
  }
  // Must come before the new nodes are moved into the state, so that they enter it with their
  // final ids.
  CarryOverNodeIds(oldNodes, nodes);
  // The other nodes keep their order and the new ones go to the end: a1, b1, a2 with subscription
  // a refreshed to a3 becomes b1, a3.
  std::erase_if(state.nodes, [&](const ProxyNode& n) { return n.subscription_id == id; });
  const int added = static_cast<int>(nodes.size());
  std::move(nodes.begin(), nodes.end(), std::back_inserter(state.nodes));
  if (std::optional<json> failed =
          manager.CommitOrRollback([before](ProxyState& changed) { changed = *before; }, true)) {
    return callback(*failed);
  }
  callback({{"added", added}, {"code", "proxy.subUpdated"}, {"ok", true}, {"skipped", skipped}});
}

// Returns false both for an unknown id, with nothing changed, and for a commit that was refused.
bool ProxyManager::RemoveSubscription(const std::string& id, bool deleteNodes) {
  CEF_REQUIRE_UI_THREAD();
  if (std::none_of(state.subscriptions.begin(), state.subscriptions.end(),
                   [&](const ProxySubscription& s) { return s.id == id; })) {
    return false;
  }
  const Undo undoRecord = UndoAllButNodes(state);
  std::erase_if(state.subscriptions, [&](const ProxySubscription& s) { return s.id == id; });
  // With `deleteNodes` false the condition matches nothing: the nodes stay and still carry the
  // removed subscription's id.
  const Undo undoNodes =
      RemoveNodesWhere(state, [&](const ProxyNode& n) { return deleteNodes && n.subscription_id == id; });
  return !CommitOrRollback(
      [&](ProxyState& changed) {
        undoNodes(changed);
        undoRecord(changed);
      },
      deleteNodes, std::vector<std::string>{});  // only removals
}

}  // namespace quorl
