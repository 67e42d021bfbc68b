/*
 * Turns the configuration text into a CoreConfig by walking the parsed JSON one section at a time:
 * listeners, exits, routing, DNS servers, control API. The section parsers share the one
 * CoreConfig and stop at the first error, whose text names the member at fault; what can be
 * tolerated becomes an entry in `warnings` or an outbound marked kUnsupported. Routing is stored
 * as positions in `outbounds`, so the exits must be read before the routes and must keep their
 * order afterwards. The two lookup methods then serve from those finished records.
 */
#include "core_config.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "platform/json_reader.h"

namespace proxy_core {
namespace {

using json = nlohmann::json;

// Reads an optional string member; false when present with another type.
bool OptionalString(const json& object, const char* key, std::string* out, std::string* error,
                    const std::string& where) {
  const auto it = object.find(key);
  // A missing or null member leaves *out untouched, so a default the caller put there survives;
  // ParseOutbound relies on this for "version".
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) {
    *error = where + ": \"" + key + "\" must be a string";
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

// The range is tested on the 64-bit value before it is narrowed to int: 4294967297 is refused
// here, where a plain cast could have turned it into port 1. A number written with a fraction,
// such as 80.0, is not an integer to the JSON library and is refused too.
bool RequiredPort(const json& object, const char* key, int* out, std::string* error, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer() || it->get<long long>() < 1 ||
      it->get<long long>() > 65535) {
    *error = where + ": \"" + key + "\" must be a port number from 1 to 65535";
    return false;
  }
  *out = static_cast<int>(it->get<long long>());
  return true;
}

// "127.0.0.1:9090", "[::1]:9090" or "localhost:9090".
std::optional<platform::SocketAddress> ParseHostPort(const std::string& text) {
  // The last colon separates the port, so "[::1]:9090" splits into "[::1]" and "9090". Text that
  // ends in the colon has no port and is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  // At most five digits and nothing else may reach std::stoi, which would throw on an overflowing
  // or non-numeric string. "99999" passes here and is stopped by the range test below.
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int port = std::stoi(port_text);
  if (port < 1 || port > 65535) return std::nullopt;
  // ":9090" has an empty host and so means loopback, not every interface.
  if (host == "localhost" || host.empty()) host = "127.0.0.1";
  // An unbracketed IPv6 literal would have been split at its last colon.
  if (host.find(':') != std::string::npos && host.front() != '[') return std::nullopt;
  return platform::NumericAddress(host, port);
}

// A document without inbounds is valid and yields no listeners. On an error the inbounds already
// added stay in `config`.
bool ParseInbounds(const json& root, CoreConfig* config, std::string* error) {
  const auto it = root.find("inbounds");
  if (it == root.end() || it->is_null()) return true;
  if (!it->is_array()) {
    *error = "\"inbounds\" must be an array";
    return false;
  }
  // Holds only non-empty tags, so several inbounds may go untagged while a repeated tag is an
  // error.
  std::set<std::string> tags;
  for (size_t i = 0; i < it->size(); ++i) {
    const json& item = (*it)[i];
    std::string where = "inbound " + std::to_string(i);
    if (!item.is_object()) {
      *error = where + ": must be an object";
      return false;
    }
    Inbound inbound;
    std::string type, listen;
    if (!OptionalString(item, "tag", &inbound.tag, error, where)) return false;
    // From here on messages name the inbound by its tag, which is easier to find in the file than
    // its position.
    if (!inbound.tag.empty()) where = "inbound \"" + inbound.tag + "\"";
    if (!OptionalString(item, "type", &type, error, where)) return false;
    if (type != "mixed") {
      *error = where + ": unknown inbound type \"" + type + "\" (only \"mixed\" is served)";
      return false;
    }
    if (!inbound.tag.empty() && !tags.insert(inbound.tag).second) {
      *error = where + ": the tag is used twice";
      return false;
    }
    if (!OptionalString(item, "listen", &listen, error, where)) return false;
    int port = 0;
    if (!RequiredPort(item, "listen_port", &port, error, where)) return false;
    const auto address = platform::NumericAddress(listen, port);
    if (!address) {
      *error = where + ": \"listen\" must be an IP address, not \"" + listen + "\"";
      return false;
    }
    inbound.listen = *address;
    if (item.contains("users")) config->warnings.push_back(where + ": \"users\" ignored, no authentication here");
    config->inbounds.push_back(std::move(inbound));
  }
  return true;
}

// An exit this core does not relay itself: an engine carries it, or it is
// accepted and fails every connection with the reason none can.
bool HandToEngine(const json& item, Outbound* outbound) {
  // The result is true either way, since an exit that no engine can carry must not stop the rest
  // of the document from loading. The fields of `choice` are moved out, so it must not be read
  // after this.
  EngineOutbound choice = ChooseEngine(item);
  if (choice.engine == EngineKind::kNone) {
    outbound->kind = Outbound::Kind::kUnsupported;
    outbound->unsupported_reason = std::move(choice.reason);
    return true;
  }
  outbound->kind = Outbound::Kind::kEngine;
  outbound->engine = choice.engine;
  outbound->engine_config = std::move(choice.config);
  return true;
}

// The order of the checks decides what is demanded. The tag comes first because later messages and
// the routes need it; a direct or untyped exit returns before "server" is looked at; every other
// type, known or not, must give a server and a port.
bool ParseOutbound(const json& item, const std::string& where_in, Outbound* outbound, std::string* error) {
  std::string where = where_in;
  if (!item.is_object()) {
    *error = where + ": must be an object";
    return false;
  }
  if (!OptionalString(item, "tag", &outbound->tag, error, where)) return false;
  if (outbound->tag.empty()) {
    *error = where + ": \"tag\" is required";
    return false;
  }
  where = "outbound \"" + outbound->tag + "\"";
  if (!OptionalString(item, "type", &outbound->type, error, where)) return false;
  const std::string& type = outbound->type;
  if (type == "direct") {
    outbound->kind = Outbound::Kind::kDirect;
    return true;
  }
  // An exit without a type is kept as kUnsupported, so its tag can still be named by a route.
  if (type.empty()) {
    outbound->kind = Outbound::Kind::kUnsupported;
    outbound->unsupported_reason = "outbound \"" + outbound->tag + "\" has no type";
    return true;
  }
  if (!OptionalString(item, "server", &outbound->server, error, where) ||
      !OptionalString(item, "username", &outbound->username, error, where) ||
      !OptionalString(item, "password", &outbound->password, error, where)) {
    return false;
  }
  if (outbound->server.empty()) {
    *error = where + ": \"server\" is required";
    return false;
  }
  if (!RequiredPort(item, "server_port", &outbound->server_port, error, where)) return false;
  // A tag, or {"server": tag} with options this core does not use.
  const auto resolver = item.find("domain_resolver");
  if (resolver != item.end() && resolver->is_string()) {
    outbound->domain_resolver = resolver->get<std::string>();
  } else if (resolver != item.end() && resolver->is_object()) {
    std::string ignored;
    // The result is dropped on purpose: a "server" of the wrong type leaves domain_resolver empty
    // and is no error.
    OptionalString(*resolver, "server", &outbound->domain_resolver, &ignored, where);
  }
  // Every type but these two leaves here with its whole JSON item, so the length limit below
  // applies to "socks" and "http" only.
  if (type != "socks" && type != "http") return HandToEngine(item, outbound);
  // SOCKS5 sends the lengths of the user name and the password in one byte each, hence 255; size()
  // counts bytes, not characters. HTTP exits are held to the same limit.
  if (outbound->username.size() > 255 || outbound->password.size() > 255) {
    *error = where + ": user name and password are limited to 255 bytes";
    return false;
  }
  if (type == "socks") {
    // The preset stands when the file gives no version. "4" loads as an unsupported exit, while
    // the bare number 5 is an error because the member must be a string.
    std::string version = "5";
    if (!OptionalString(item, "version", &version, error, where)) return false;
    if (version != "5") {
      outbound->kind = Outbound::Kind::kUnsupported;
      outbound->unsupported_reason = "SOCKS version \"" + version + "\" is not supported by this core";
      return true;
    }
    outbound->kind = Outbound::Kind::kSocks;
    return true;
  }
  const auto tls = item.find("tls");
  // Each test guards the next one: indexing a const object by a missing key is undefined in the
  // JSON library, and get<bool>() throws on another type. Only a literal true turns TLS on.
  const bool tls_on = tls != item.end() && tls->is_object() && tls->contains("enabled") &&
                      (*tls)["enabled"].is_boolean() && (*tls)["enabled"].get<bool>();
  // This core speaks CONNECT in plain text only, so an HTTP exit behind TLS goes to an engine.
  if (tls_on) return HandToEngine(item, outbound);
  outbound->kind = Outbound::Kind::kHttp;
  return true;
}

bool ParseOutbounds(const json& root, CoreConfig* config, std::string* error) {
  const auto it = root.find("outbounds");
  if (it != root.end() && !it->is_null() && !it->is_array()) {
    *error = "\"outbounds\" must be an array";
    return false;
  }
  if (it != root.end() && it->is_array()) {
    for (size_t i = 0; i < it->size(); ++i) {
      Outbound outbound;
      if (!ParseOutbound((*it)[i], "outbound " + std::to_string(i), &outbound, error)) return false;
      // The lookup runs before the push, so it sees only earlier exits. Unique tags are what lets
      // a tag stand for one index in the routes.
      if (config->FindOutbound(outbound.tag)) {
        *error = "outbound \"" + outbound.tag + "\": the tag is used twice";
        return false;
      }
      config->outbounds.push_back(std::move(outbound));
    }
  }
  // Keeps `outbounds` from ever being empty after a successful parse, so the default
  // final_outbound of 0 is a valid index. The added exit can be named "direct" in the routes.
  if (config->outbounds.empty()) {
    Outbound direct;
    direct.kind = Outbound::Kind::kDirect;
    direct.tag = "direct";
    direct.type = "direct";
    config->outbounds.push_back(direct);
  }
  return true;
}

// Returns outbounds.size() when the tag is unknown; callers must compare with that before using
// the result as an index.
size_t OutboundIndex(const CoreConfig& config, const std::string& tag) {
  for (size_t i = 0; i < config.outbounds.size(); ++i) {
    if (config.outbounds[i].tag == tag) return i;
  }
  return config.outbounds.size();
}

bool ParseRoute(const json& root, CoreConfig* config, std::string* error) {
  const auto route = root.find("route");
  if (route == root.end() || route->is_null()) return true;
  if (!route->is_object()) {
    *error = "\"route\" must be an object";
    return false;
  }
  const auto rules = route->find("rules");
  if (rules != route->end() && !rules->is_null()) {
    if (!rules->is_array()) {
      *error = "\"route.rules\" must be an array";
      return false;
    }
    for (size_t i = 0; i < rules->size(); ++i) {
      const json& rule = (*rules)[i];
      const std::string where = "route rule " + std::to_string(i);
      if (!rule.is_object()) {
        *error = where + ": must be an object";
        return false;
      }
      std::string outbound_tag;
      if (!OptionalString(rule, "outbound", &outbound_tag, error, where)) return false;
      // A rule without "outbound" looks up an empty tag, which no exit can have, and is refused.
      // This check precedes the matcher test, so even a rule that would be skipped must name a
      // known exit.
      const size_t target = OutboundIndex(*config, outbound_tag);
      if (target == config->outbounds.size()) {
        *error = where + ": unknown outbound \"" + outbound_tag + "\"";
        return false;
      }
      // Only rules that match on the inbound alone can be honoured; a rule
      // with other matchers is left out rather than widened.
      bool only_inbound = rule.contains("inbound");
      // Any further member disqualifies the rule, except an "action" equal to "route". With
      // "inbound", "outbound" and "domain" the rule is skipped, as applying it would catch all
      // traffic of that inbound.
      for (const auto& [key, value] : rule.items()) {
        if (key != "inbound" && key != "outbound" && !(key == "action" && value == "route")) only_inbound = false;
      }
      if (!only_inbound) {
        config->warnings.push_back(where + ": only rules that match on \"inbound\" are applied; rule skipped");
        continue;
      }
      // `rule` is const, so this index needs the member to exist; only_inbound can be true only if
      // it does.
      const json& inbound = rule["inbound"];
      std::vector<std::string> tags;
      if (inbound.is_string()) {
        tags.push_back(inbound.get<std::string>());
      } else if (inbound.is_array()) {
        for (const json& tag : inbound) {
          if (!tag.is_string()) {
            *error = where + ": \"inbound\" must hold strings";
            return false;
          }
          tags.push_back(tag.get<std::string>());
        }
      } else {
        *error = where + ": \"inbound\" must be a string or an array of strings";
        return false;
      }
      // emplace leaves an existing key alone: if rule 0 sends "a" to index 1 and rule 1 sends it
      // to index 2, "a" stays at 1.
      for (const auto& tag : tags) config->inbound_routes.emplace(tag, target);  // first rule wins
    }
  }
  std::string final_tag;
  if (!OptionalString(*route, "final", &final_tag, error, "route")) return false;
  if (!final_tag.empty()) {
    // Stored before it is checked: with three exits an unknown tag leaves 3 here, one past the
    // end, so `config` must not be used after a failure.
    config->final_outbound = OutboundIndex(*config, final_tag);
    if (config->final_outbound == config->outbounds.size()) {
      *error = "route: \"final\" names an unknown outbound \"" + final_tag + "\"";
      return false;
    }
  }
  return true;
}

// The DNS servers. The browser writes them; one this core cannot use is a
// warning, never a reason to refuse the whole document.
bool ParseDns(const json& root, CoreConfig* config, std::string* error) {
  const auto dns = root.find("dns");
  if (dns == root.end() || !dns->is_object()) return true;
  const auto servers = dns->find("servers");
  if (servers == dns->end() || !servers->is_array()) return true;
  for (size_t i = 0; i < servers->size(); ++i) {
    const json& item = (*servers)[i];
    const std::string where = "dns server " + std::to_string(i);
    DnsServer server;
    // Takes the messages of OptionalString, which are replaced by the one warning below.
    std::string ignored;
    if (!item.is_object() || !OptionalString(item, "tag", &server.tag, &ignored, where) || server.tag.empty() ||
        !OptionalString(item, "type", &server.type, &ignored, where) ||
        !OptionalString(item, "server", &server.server, &ignored, where)) {
      config->warnings.push_back(where + ": not a DNS server with a tag and a type; ignored");
      continue;
    }
    // A port that is missing, of another type or out of range, such as 70000, leaves 0, which
    // stands for the type's usual port.
    const auto port = item.find("server_port");
    if (port != item.end() && port->is_number_integer() && port->get<long long>() >= 1 &&
        port->get<long long>() <= 65535) {
      server.port = static_cast<int>(port->get<long long>());
    }
    const auto resolver = item.find("domain_resolver");
    if (resolver != item.end() && resolver->is_string()) server.resolver = resolver->get<std::string>();
    // std::move is only a cast, so server.tag is still whole when it is copied as the key; the
    // assignment empties `server` afterwards. A repeated tag replaces the earlier server, the
    // reverse of the routes.
    config->dns_servers[server.tag] = std::move(server);
  }
  return true;
}

// A missing section, or one that is not an object, means no control API and is no error.
bool ParseControlApi(const json& root, CoreConfig* config, std::string* error) {
  const auto experimental = root.find("experimental");
  if (experimental == root.end() || !experimental->is_object()) return true;
  const auto api = experimental->find("clash_api");
  if (api == experimental->end() || !api->is_object()) return true;
  std::string controller;
  if (!OptionalString(*api, "external_controller", &controller, error, "experimental.clash_api")) return false;
  // Without an address the function ends here, so "secret" is not even read.
  if (controller.empty()) return true;
  config->control_api = ParseHostPort(controller);
  if (!config->control_api) {
    *error = "experimental.clash_api: \"external_controller\" must be an address and port, not \"" + controller +
             "\"";
    return false;
  }
  return OptionalString(*api, "secret", &config->control_secret, error, "experimental.clash_api");
}

}  // namespace

// The index is not checked: it is valid because ParseRoute stores only positions it found and
// ParseOutbounds leaves at least one exit. The reference points into `outbounds` and lasts only
// while that vector is unchanged.
const Outbound& CoreConfig::RouteFor(const std::string& inbound_tag) const {
  const auto it = inbound_routes.find(inbound_tag);
  return outbounds[it != inbound_routes.end() ? it->second : final_outbound];
}

// Returns a pointer into the vector, which a later push_back may invalidate.
const Outbound* CoreConfig::FindOutbound(const std::string& tag) const {
  for (const auto& outbound : outbounds) {
    if (outbound.tag == tag) return &outbound;
  }
  return nullptr;
}

bool ParseCoreConfig(const std::string& text, CoreConfig* config, std::string* error) {
  *config = CoreConfig();
  // `config` was reset first, so nothing from an earlier parse lingers, even when the text turns
  // out to be unusable.
  const json root = platform::ParseJsonText(text);
  if (root.is_discarded()) {
    *error = "the file is not valid JSON, or nests deeper than " + std::to_string(platform::kJsonDepthLimit) + " levels";
    return false;
  }
  if (!root.is_object()) {
    *error = "the document must be a JSON object";
    return false;
  }
  // && runs the parsers left to right and stops at the first failure, leaving the later sections
  // at their defaults. ParseRoute must stay after ParseOutbounds, or its tags would all be
  // unknown.
  return ParseInbounds(root, config, error) && ParseOutbounds(root, config, error) &&
         ParseRoute(root, config, error) && ParseDns(root, config, error) && ParseControlApi(root, config, error);
}

}  // namespace proxy_core
