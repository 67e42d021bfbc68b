// The proxy formats: everything the proxy subsystem reads and writes as text,
// without a process or a network. Include this header for the whole set; each
// part has its own header with its contract:
//
//   proxy_records.h        ProxyNode, ProxySubscription, ProxyState, the node types
//   proxy_regions.h        DetectRegion, RegionFlag, StripEmoji
//   proxy_secrets.h        CredentialProtector: credentials sealed at rest
//   proxy_credential_key.h where the sealing key lives (Secret Service or key file)
//   proxy_store.h          proxy.json: ProxyStoreToJson / ProxyStoreFromJson
//   proxy_import_values.h  shared import helpers, FinalizeImportedNode, skip count
//   proxy_subscription.h   ParseSubscription: any pasted or downloaded text -> nodes
//   proxy_link_readers.h   share-link readers (ParseShareLink ...)
//   proxy_share_links.h    BuildShareLink, FormatHostPort, PercentEncode
//   proxy_clash.h          Clash YAML proxy lists (ParseClashYaml)
//   proxy_singbox_import.h sing-box outbounds (NodeFromOutbound)
//   proxy_dns.h            subscription DNS: DnsServerJson, ParseClashDns
//   proxy_singbox_config.h the proxy core's configuration (BuildSingBoxConfig)
//   proxy_node_check.h     node values the core refuses (NodeCoreRefusal)
//
// Everything here is a pure function of its arguments (the key file of
// CredentialProtector and the two file writers aside) and may run on any
// thread; the proxy manager owns the live store on the UI thread.
#pragma once

#include "browser/proxy_clash.h"
#include "browser/proxy_dns.h"
#include "browser/proxy_import_values.h"
#include "browser/proxy_link_readers.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_records.h"
#include "browser/proxy_regions.h"
#include "browser/proxy_secrets.h"
#include "browser/proxy_share_links.h"
#include "browser/proxy_singbox_config.h"
#include "browser/proxy_singbox_import.h"
#include "browser/proxy_store.h"
#include "browser/proxy_subscription.h"
