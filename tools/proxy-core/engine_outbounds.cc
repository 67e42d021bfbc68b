/*
 * Translates an outbound's JSON into a configuration for an external proxy program, v2ray or
 * ss-local, or into a reason why neither can carry it. ChooseEngine branches on the type: most
 * v2ray protocols build a server entry and go through WithStream, which adds TLS and transport,
 * while Shadowsocks picks a program by cipher and plugin. AimAtAddress works on a finished
 * configuration, putting an address in place of the server's name and keeping the name where TLS
 * and HTTP need it. The small readers turn missing or wrongly typed fields into empty, zero or
 * false values, so the later checks look at values only.
 */
#include "engine_outbounds.h"

#include <cctype>
#include <initializer_list>

namespace proxy_core {
namespace {

using json = nlohmann::json;

// A missing key and a value of another type both give "". The object may itself be null, as Member
// can return, since find then yields end().
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON integer counts: the text "443" gives 0, just as a missing key does.
int Integer(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// Returns a reference, so the fallback has to be static to outlive the call. A member that is
// found stays valid only as long as the object passed in.
const json& Member(const json& object, const char* key) {
  static const json kNull;
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : kNull;
}

bool Flag(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

EngineOutbound NoEngine(std::string reason) {
  EngineOutbound result;
  result.reason = std::move(reason);
  return result;
}

EngineOutbound V2ray(json config) {
  EngineOutbound result;
  result.engine = EngineKind::kV2ray;
  result.config = std::move(config);
  return result;
}

// v2ray refuses its whole configuration for one malformed id.
bool IsUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters because isxdigit is undefined for negative char values. Digits in either
    // case pass.
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "streamSettings" from the outbound's "tls" and "transport"; a reason in
// `why` when v2ray cannot do what they ask.
json StreamSettings(const json& outbound, std::string* why) {
  // Plain TCP holds unless a transport below overwrites it.
  json stream = {{"network", "tcp"}};
  const json& tls = Member(outbound, "tls");
  const bool tls_on = Flag(tls, "enabled");
  if (tls_on) {
    if (Flag(Member(tls, "reality"), "enabled")) {
      *why = "REALITY is spoken by no proxy engine on this system";
      // The null is only a filler: WithStream recognises failure by the text in why, so each
      // failing path has to set it.
      return nullptr;
    }
    json settings = json::object();
    const std::string server_name = Text(tls, "server_name");
    if (!server_name.empty()) settings["serverName"] = server_name;
    if (Flag(tls, "insecure")) settings["allowInsecure"] = true;
    const auto alpn = tls.find("alpn");
    if (alpn != tls.end() && alpn->is_array()) {
      json list = json::array();
      for (const json& entry : *alpn) {
        if (entry.is_string()) list.push_back(entry);
      }
      // Entries that are not strings were dropped above; if none is left, the setting is omitted
      // instead of being sent as an empty list.
      if (!list.empty()) settings["alpn"] = std::move(list);
    }
    stream["security"] = "tls";
    stream["tlsSettings"] = std::move(settings);
  }
  const json& transport = Member(outbound, "transport");
  const std::string type = Text(transport, "type");
  // Without a transport type the stream is finished here, with whatever TLS settings were added
  // above.
  if (type.empty()) return stream;
  std::string path = Text(transport, "path");
  if (path.empty()) path = "/";
  if (type == "ws") {
    json ws = {{"path", path}};
    const std::string host = Text(Member(transport, "headers"), "Host");
    if (!host.empty()) ws["headers"] = {{"Host", host}};
    stream["network"] = "ws";
    stream["wsSettings"] = std::move(ws);
  } else if (type == "http") {
    // v2ray's HTTP/2 transport runs over TLS only.
    if (!tls_on) {
      *why = "the HTTP/2 transport without TLS is spoken by no proxy engine on this system";
      return nullptr;
    }
    json h2 = {{"path", path}};
    const auto hosts = transport.find("host");
    if (hosts != transport.end() && hosts->is_array() && !hosts->empty()) h2["host"] = *hosts;
    stream["network"] = "http";
    stream["httpSettings"] = std::move(h2);
  } else if (type == "quic") {
    stream["network"] = "quic";
    stream["quicSettings"] = {{"security", "none"}, {"key", ""}, {"header", {{"type", "none"}}}};
  } else {
    *why = "the " + type + " transport is spoken by no proxy engine on this system";
    return nullptr;
  }
  return stream;
}

// The outbound's server as v2ray's "address" and "port".
json Server(const json& outbound) {
  return {{"address", Text(outbound, "server")}, {"port", Integer(outbound, "server_port")}};
}

// Any reason from StreamSettings discards the configuration built so far, so a caller gets either
// a complete one or a refusal.
EngineOutbound WithStream(json config, const json& outbound) {
  std::string why;
  json stream = StreamSettings(outbound, &why);
  if (!why.empty()) return NoEngine(why);
  config["streamSettings"] = std::move(stream);
  return V2ray(std::move(config));
}

EngineOutbound Shadowsocks(const json& outbound) {
  std::string method = Text(outbound, "method");
  if (method.empty()) method = "aes-256-gcm";
  const std::string plugin = Text(outbound, "plugin");
  // v2ray takes these ciphers only when no plugin is named; the rest falls through to ss-local. So
  // "aes-128-gcm" goes to v2ray alone but to ss-local with a plugin, and "none" with a plugin is
  // in neither list and is refused.
  if (plugin.empty() && OneOf(method, {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "chacha20-poly1305",
                                       "none", "plain"})) {
    json server = Server(outbound);
    server["method"] = method;
    server["password"] = Text(outbound, "password");
    return V2ray({{"protocol", "shadowsocks"}, {"settings", {{"servers", json::array({server})}}}});
  }
  if (!OneOf(method, {"rc4-md5", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "aes-128-cfb", "aes-192-cfb",
                      "aes-256-cfb", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "camellia-128-cfb",
                      "camellia-192-cfb", "camellia-256-cfb", "bf-cfb", "chacha20-ietf-poly1305",
                      "xchacha20-ietf-poly1305", "salsa20", "chacha20", "chacha20-ietf"})) {
    return NoEngine("the shadowsocks cipher \"" + method + "\" is spoken by no proxy engine on this system");
  }
  EngineOutbound result;
  // ss-local takes one flat object, without v2ray's nested settings and server list.
  result.engine = EngineKind::kSsLocal;
  result.config = {{"server", Text(outbound, "server")},
                 {"server_port", Integer(outbound, "server_port")},
                 {"method", method},
                 {"password", Text(outbound, "password")},
                 {"timeout", 300}};
  if (!plugin.empty()) {
    // The plugin's name is looked up, not passed through, so only programs that PluginProgram
    // knows reach the configuration.
    const std::string program = PluginProgram(plugin);
    if (program.empty()) {
      return NoEngine("the shadowsocks plugin \"" + plugin + "\" is run by no proxy engine on this system");
    }
    result.config["plugin"] = program;
    const std::string options = Text(outbound, "plugin_opts");
    if (!options.empty()) result.config["plugin_opts"] = options;
  }
  return result;
}

}  // namespace

const char* EngineProgram(EngineKind engine) {
  // There is no default label, so a compiler can warn when a new EngineKind is not handled here.
  switch (engine) {
    case EngineKind::kV2ray:
      return "v2ray";
    case EngineKind::kSsLocal:
      return "ss-local";
    case EngineKind::kNone:
      break;
  }
  return "";
}

// Changes config in place. A server name or Host that is already set wins over name.
void AimAtAddress(EngineKind engine, json& config, const std::string& name, const std::string& address) {
  if (engine == EngineKind::kSsLocal) {
    // This configuration has a single server field, so it is replaced without comparing it to
    // name.
    config["server"] = address;
    return;
  }
  if (engine != EngineKind::kV2ray || !config.contains("settings") || !config["settings"].is_object()) return;
  // vmess and vless keep their server under "vnext", the other v2ray protocols under "servers".
  // Entries whose address differs from name are left alone.
  for (const char* list : {"vnext", "servers"}) {
    const auto servers = config["settings"].find(list);
    if (servers == config["settings"].end() || !servers->is_array()) continue;
    for (json& server : *servers) {
      if (server.is_object() && server.value("address", "") == name) server["address"] = address;
    }
  }
  // A shadowsocks configuration for v2ray has no stream settings and is finished here.
  if (!config.contains("streamSettings") || !config["streamSettings"].is_object()) return;
  json& stream = config["streamSettings"];
  const std::string network = stream.value("network", "tcp");
  if (stream.value("security", "") == "tls") {
    // Indexing creates a missing member as null, which the next line turns into an object. The
    // reference points into config, so the writes land there.
    json& tls = stream["tlsSettings"];
    if (!tls.is_object()) tls = json::object();
    // With a bare address in the server entry, v2ray would have no host name to send in the TLS
    // handshake or to check the certificate against.
    if (tls.value("serverName", "").empty()) tls["serverName"] = name;
  }
  if (network == "ws") {
    // A web server that picks its site by the Host header needs the name, which the address no
    // longer supplies.
    json& headers = stream["wsSettings"]["headers"];
    if (!headers.is_object()) headers = json::object();
    if (headers.value("Host", "").empty()) headers["Host"] = name;
  } else if (network == "http") {
    json& hosts = stream["httpSettings"]["host"];
    // HTTP/2 takes a list of hosts; one that already has entries is kept whole.
    if (!hosts.is_array() || hosts.empty()) hosts = json::array({name});
  }
}

std::string PluginProgram(const std::string& plugin) {
  if (plugin == "obfs-local" || plugin == "simple-obfs") return "obfs-local";
  if (plugin == "v2ray-plugin") return "ss-v2ray-plugin";  // Debian's name for it
  return std::string();
}

EngineOutbound ChooseEngine(const json& outbound) {
  const std::string type = Text(outbound, "type");
  if (type == "shadowsocks") return Shadowsocks(outbound);
  if (type == "vmess" || type == "vless") {
    const std::string uuid = Text(outbound, "uuid");
    if (!IsUuid(uuid)) return NoEngine("the " + type + " uuid is not a UUID");
    json user = {{"id", uuid}};
    if (type == "vmess") {
      std::string security = Text(outbound, "security");
      if (security.empty()) security = "auto";
      // An empty security has become "auto" by now, so only a value that was given and is not in
      // the list is refused.
      if (!OneOf(security, {"auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305"})) {
        return NoEngine("the vmess security \"" + security + "\" is spoken by no proxy engine on this system");
      }
      user["alterId"] = Integer(outbound, "alter_id");
      user["security"] = security;
    } else {
      // The user entry built here has no field for a flow, so dropping it would speak something
      // other than what the node expects.
      if (!Text(outbound, "flow").empty()) {
        return NoEngine("the vless flow \"" + Text(outbound, "flow") + "\" is spoken by no proxy engine on this system");
      }
      // v2ray wants this stated for vless, which does no encryption of its own.
      user["encryption"] = "none";
    }
    json server = Server(outbound);
    // The credentials sit in a "users" list inside the server entry, unlike trojan below, whose
    // password stands directly in it.
    server["users"] = json::array({user});
    return WithStream({{"protocol", type}, {"settings", {{"vnext", json::array({server})}}}}, outbound);
  }
  if (type == "trojan") {
    json server = Server(outbound);
    server["password"] = Text(outbound, "password");
    return WithStream({{"protocol", "trojan"}, {"settings", {{"servers", json::array({server})}}}}, outbound);
  }
  if (type == "http") {  // reaches here only with TLS on
    json server = Server(outbound);
    const std::string user = Text(outbound, "username");
    const std::string pass = Text(outbound, "password");
    // One credential is enough to add a user. The inner pairs form one object, the array's single
    // element; with both empty, "users" is left out.
    if (!user.empty() || !pass.empty()) server["users"] = json::array({{{"user", user}, {"pass", pass}}});
    return WithStream({{"protocol", "http"}, {"settings", {{"servers", json::array({server})}}}}, outbound);
  }
  if (type.empty()) return NoEngine("the outbound has no type");
  return NoEngine("the " + type + " protocol is spoken by no proxy engine on this system");
}

}  // namespace proxy_core
