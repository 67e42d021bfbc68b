// The Clash DNS section reader and the DNS URL reader on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/proxy_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const quorl::ClashDnsSection section = quorl::ParseClashDns(text);
  for (const std::string& url : section.proxy_dns) {
    if (!quorl::DnsServerJson(url).is_object()) std::abort();
  }
  // Indexing a null result turns it into an object whose type is null, which differs from "udp",
  // so a bootstrap address that gives no server aborts too.
  if (!section.bootstrap_dns.empty() && quorl::DnsServerJson(section.bootstrap_dns)["type"] != "udp") std::abort();
  const quorl::json server = quorl::DnsServerJson(text);
  // Raw text may be refused with null; otherwise "server" must be a non-empty string.
  if (!server.is_null() && server["server"].get<std::string>().empty()) std::abort();
  quorl::IsIpLiteral(text);
  return 0;
}
