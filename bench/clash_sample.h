// A provider's Clash subscription as benchmarks read it: general keys, a DNS
// section, `count` proxies in both YAML styles (flow maps and block maps with
// nested transport options), a group and 2,000 rules.
#pragma once

#include <string>

namespace ombrix_bench {

inline std::string ClashSubscriptionText(int count) {
  std::string t =
      "mixed-port: 7890\nallow-lan: false\ndns:\n  enable: true\n  default-nameserver: [223.5.5.5, 119.29.29.29]\n"
      "  proxy-server-nameserver:\n    - https://doh.pub/dns-query\n    - tls://dns.alidns.com\nproxies:\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2) {
      t += "  - {name: 'HK " + n + "', type: trojan, server: t" + n + ".example.test, port: 443, password: pw" + n +
           ", sni: s.example.test, skip-cert-verify: false, alpn: [h2, http/1.1]}\n";
    } else {
      t += "  - name: \"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 JP " + n + "\"\n    type: vmess\n    server: v" + n +
           ".example.test\n    port: 443\n    uuid: b831381d-6324-4d53-ad4f-8cda48b30811\n    alterId: 0\n"
           "    cipher: auto\n    network: ws\n    tls: true\n    ws-opts:\n      path: /ws\n      headers:\n"
           "        Host: cdn.example.test\n";
    }
  }
  t += "proxy-groups:\n  - {name: G, type: select, proxies: [a]}\nrules:\n";
  for (int i = 0; i < 2000; ++i) t += "  - DOMAIN-SUFFIX,site" + std::to_string(i) + ".example,G\n";
  return t;
}

}  // namespace ombrix_bench
