#include "server_names.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "dns_client.h"
#include "platform/host_names.h"

namespace proxy_core {
namespace {

// Look-ups at once. A DNS server that answers in tens of milliseconds gets
// a few hundred names asked within the budget; the rest go to the system.
constexpr int kWorkers = 32;

bool IsAddressLiteral(const std::string& host) { return platform::NumericAddress(host, 0).has_value(); }

// The port plain DNS is served on. A DNS server on this machine at any
// other port is some other service: what the core sends there (a query
// built from names a subscription chose) is a request to it.
constexpr int kDnsPort = 53;

// Whether `address` is one of this machine's own interface addresses (a
// LAN or container address): a service bound to every address answers there
// as on loopback.
bool IsOwnInterfaceAddress(const platform::SocketAddress& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool own = false;
  for (const ifaddrs* item = list; item && !own; item = item->ifa_next) {
    const sockaddr* interface_address = item->ifa_addr;
    if (!interface_address || interface_address->sa_family != address.family()) continue;
    if (address.family() == AF_INET) {
      own = reinterpret_cast<const sockaddr_in*>(interface_address)->sin_addr.s_addr ==
            reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr.s_addr;
    } else if (address.family() == AF_INET6) {
      own = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(interface_address)->sin6_addr,
                        &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, sizeof(in6_addr)) == 0;
    }
  }
  ::freeifaddrs(list);
  return own;
}

// The same for an IPv4-mapped IPv6 address, which reaches its IPv4 one.
bool IsThisMachine(const platform::SocketAddress& address) {
  if (platform::IsThisMachineAddress(address) || IsOwnInterfaceAddress(address)) return true;
  if (address.family() != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
  const auto v4 = platform::NumericAddress(text, 0);
  return v4 && IsOwnInterfaceAddress(*v4);
}

// Why `address`, reached for a DNS server configured at `port`, is not
// asked; "" when it may be. Every address of this machine counts, not only
// loopback.
std::string ThisMachineRefusal(const platform::SocketAddress& address, int port) {
  if (port == kDnsPort || !IsThisMachine(address)) return std::string();
  return "it is on this machine at port " + std::to_string(port) + ", not DNS's port " + std::to_string(kDnsPort);
}

// The first few of `items`, quoted, and how many more there are.
std::string FewOf(const std::vector<std::string>& items) {
  constexpr size_t kNamed = 3;
  std::string text;
  for (size_t i = 0; i < items.size() && i < kNamed; ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
  if (items.size() > kNamed) text += " and " + std::to_string(items.size() - kNamed) + " more";
  return text;
}

// Where to send queries for `dns`: its address literal, or its name looked
// up through the server it names for that (the system's, or a plain one
// with an address literal). No value with `error` set when it cannot be had,
// or when it is this machine at a port other than DNS's own.
std::optional<platform::SocketAddress> DnsServerAddress(const CoreConfig& config, const DnsServer& dns,
                                                        const TestHooks& hooks, Deadline deadline,
                                                        std::string* error) {
  const int port = dns.port > 0 ? dns.port : kDnsPort;
  if (const platform::SocketAddress* mapped = hooks.MappedHost(dns.server)) {
    if (port == kDnsPort) return *mapped;
  }
  std::string host = dns.server;
  if (!IsAddressLiteral(host) && !platform::IsDnsHostName(host)) {
    *error = "its name is not a host name";
    return std::nullopt;
  }
  if (platform::NamesThisMachine(host) && port != kDnsPort) {
    *error = "it is on this machine at port " + std::to_string(port) + ", not DNS's port " + std::to_string(kDnsPort);
    return std::nullopt;
  }
  if (!IsAddressLiteral(host)) {
    const auto resolver = config.dns_servers.find(dns.resolver);
    if (resolver != config.dns_servers.end() && IsSpokenDnsType(resolver->second.type) &&
        IsAddressLiteral(resolver->second.server)) {
      const DnsServer& boot = resolver->second;
      const int boot_port = boot.port > 0 ? boot.port : kDnsPort;
      const auto first = platform::NumericAddress(boot.server, boot_port);
      *error = ThisMachineRefusal(*first, boot_port);
      if (!error->empty()) {
        *error = "its own DNS server \"" + boot.tag + "\" is not used (" + *error + ")";
        return std::nullopt;
      }
      host = LookUpAddress(*first, boot.type == "tcp" ? DnsTransport::kTcp : DnsTransport::kUdp, host, deadline,
                           error);
    } else if (!hooks.loopback_only()) {
      addrinfo hints{};
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* list = nullptr;
      if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0 && list) {
        char text[NI_MAXHOST] = {};
        ::getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        host = text;
      } else {
        host.clear();
      }
      if (list) ::freeaddrinfo(list);
      if (host.empty()) *error = "its own name \"" + dns.server + "\" cannot be looked up";
    } else {
      host.clear();
      *error = "its name is not looked up under the loopback guard";
    }
  }
  if (host.empty()) return std::nullopt;
  auto address = platform::NumericAddress(host, port);
  if (!address) return std::nullopt;
  // A name may stand for this machine too.
  *error = ThisMachineRefusal(*address, port);
  if (!error->empty()) return std::nullopt;
  if (hooks.loopback_only() && !platform::IsLoopbackAddress(*address)) {
    *error = "it is not on loopback (loopback guard)";
    return std::nullopt;
  }
  return address;
}

// An outbound whose server name goes to its DNS server.
bool NeedsLookUp(const Outbound& outbound, const TestHooks& hooks) {
  return !outbound.domain_resolver.empty() && !IsAddressLiteral(outbound.server) &&
         !hooks.MappedHost(outbound.server) &&
         (outbound.kind == Outbound::Kind::kSocks || outbound.kind == Outbound::Kind::kHttp ||
          outbound.kind == Outbound::Kind::kEngine);
}

struct Lookup {
  std::string resolver;  // DNS server tag
  std::string name;
  bool operator<(const Lookup& other) const {
    return std::tie(resolver, name) < std::tie(other.resolver, other.name);
  }
};

}  // namespace

bool IsSpokenDnsType(const std::string& type) { return type == "udp" || type == "tcp"; }

std::vector<std::string> ResolveServerNames(CoreConfig& config, const TestHooks& hooks, int budget_ms) {
  const Deadline deadline = DeadlineIn(budget_ms);
  std::vector<std::string> warnings;
  // What to look up, each (server, name) once however many nodes share it.
  std::map<Lookup, std::string> answers;  // -> address, "" unknown yet
  std::map<std::string, std::string> unusable;  // DNS tag -> why it is not asked
  for (const Outbound& outbound : config.outbounds) {
    if (!NeedsLookUp(outbound, hooks)) continue;
    const auto dns = config.dns_servers.find(outbound.domain_resolver);
    if (dns == config.dns_servers.end()) {
      unusable.emplace(outbound.domain_resolver, "no DNS server has that tag");
    } else if (dns->second.type == "local") {
      continue;  // the system's resolver, as without one
    } else if (!IsSpokenDnsType(dns->second.type)) {
      unusable.emplace(outbound.domain_resolver, "DNS over " + dns->second.type + " is not spoken by this core");
    } else {
      answers.emplace(Lookup{outbound.domain_resolver, outbound.server}, std::string());
    }
  }

  std::map<std::string, platform::SocketAddress> servers;  // DNS tag -> address
  for (const auto& [lookup, unused] : answers) {
    if (servers.count(lookup.resolver) || unusable.count(lookup.resolver)) continue;
    std::string why;
    const auto address = DnsServerAddress(config, config.dns_servers.at(lookup.resolver), hooks, deadline, &why);
    if (address) {
      servers.emplace(lookup.resolver, *address);
    } else {
      unusable.emplace(lookup.resolver, why);
      config.unreached_dns_servers.emplace(lookup.resolver, why);
    }
  }

  // The look-ups, a few at a time; each worker takes the next one undone.
  std::vector<std::pair<const Lookup*, std::string*>> work;
  std::map<Lookup, std::string> failures;
  for (auto& [lookup, address] : answers) {
    if (servers.count(lookup.resolver)) work.emplace_back(&lookup, &address);
  }
  std::atomic<size_t> next{0};
  std::mutex failures_mutex;
  auto worker = [&] {
    for (size_t i = next++; i < work.size(); i = next++) {
      const Lookup& lookup = *work[i].first;
      const DnsServer& dns = config.dns_servers.at(lookup.resolver);
      std::string error;
      if (MsLeft(deadline) == 0) {
        error = "no time was left to look it up";
      } else {
        *work[i].second = LookUpAddress(servers.at(lookup.resolver),
                                        dns.type == "tcp" ? DnsTransport::kTcp : DnsTransport::kUdp, lookup.name,
                                        deadline, &error);
      }
      if (work[i].second->empty()) {
        std::lock_guard<std::mutex> lock(failures_mutex);
        failures[lookup] = error;
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < std::min<size_t>(kWorkers, work.size()); ++i) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread works too
    }
  }
  worker();
  for (std::thread& thread : threads) thread.join();

  // One warning per cause, naming a few of the outbounds it holds: ten
  // thousand nodes of one subscription share its DNS server, and a line for
  // each would bury everything else the core says.
  std::map<std::string, std::vector<std::string>> unusedFor;                       // DNS tag -> outbounds
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> notFound;  // DNS tag, why -> outbounds
  for (Outbound& outbound : config.outbounds) {
    if (!NeedsLookUp(outbound, hooks)) continue;
    const auto why = unusable.find(outbound.domain_resolver);
    const auto answer = answers.find(Lookup{outbound.domain_resolver, outbound.server});
    if (why != unusable.end()) {
      unusedFor[outbound.domain_resolver].push_back(outbound.tag);
    } else if (answer != answers.end() && answer->second.empty()) {
      notFound[{outbound.domain_resolver, failures[answer->first]}].push_back(outbound.tag);
    } else if (answer != answers.end()) {
      if (outbound.kind == Outbound::Kind::kEngine) {
        AimAtAddress(outbound.engine, outbound.engine_config, outbound.server, answer->second);
      }
      outbound.server = answer->second;
    }
  }
  for (const auto& [resolver, tags] : unusedFor) {
    warnings.push_back("the DNS server \"" + resolver + "\" is not used (" + unusable.at(resolver) + "); the servers of " +
                       std::to_string(tags.size()) + " outbound(s) are looked up by the system: " + FewOf(tags));
  }
  for (const auto& [cause, tags] : notFound) {
    warnings.push_back("the servers of " + std::to_string(tags.size()) + " outbound(s) were not found through \"" +
                       cause.first + "\" (" + cause.second + "); the system looks them up: " + FewOf(tags));
  }
  return warnings;
}

}  // namespace proxy_core
