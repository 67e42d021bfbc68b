// The small value functions the proxy importers share (share links, Clash
// YAML, sing-box outbounds, Clash DNS), the finishing step every imported node
// goes through, the table of proxy kinds that are recognised but not imported,
// and the per-thread count of such skipped entries.
//
// Every function is pure and runs on any thread. The skip counter is one value
// per thread: ParseSubscription resets it before a parse and reads it after,
// so parses on different threads never see each other's counts.
//
// "Trimmed" below always means blanks, tabs, CR and LF removed at both ends;
// "lower-cased" touches ASCII letters only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "browser/json_util.h"
#include "browser/proxy_records.h"

namespace quorl {

// Gives an imported node a fresh id (unless it already has a valid one), files
// it under `subscription_id` when that is non-empty, trims its name (an empty
// name becomes "server:port"), detects its region when empty and fills an
// empty network with "tcp".
void FinalizeImportedNode(ProxyNode& node, const std::string& subscription_id);

// The 16 proxy kinds that are counted but never imported (exact comparison).
bool IsSkippedProxyType(const std::string& type);

// Skip counter of the calling thread.
void ResetImportSkipCount();
void CountImportSkip();
int ImportSkipCount();

// The decimal integer at the start of the text after optional white space and
// an optional sign; 0 when there is none; saturates at the int limits.
int LeadingInteger(const std::string& text);

// Member `key` of an object: an integer number as int (saturating), a string
// by LeadingInteger; the fallback for anything else (floats and booleans too),
// for a missing member and when `object` is not an object.
int JsonIntLoose(const json& object, const char* key, int fallback);

// Trimmed, then one pair of enclosing '"' or '\'' removed (no unescaping).
std::string UnquoteValue(const std::string& text);
// "[a, 'b', c]" or "a, b" -> "a,b,c": brackets dropped, items trimmed and
// unquoted, empty items dropped.
std::string NormalizeListValue(const std::string& text);
// Port-hopping ranges "1000-2000, 443" -> "1000:2000,443:443"; "" as soon as
// one entry is out of 1..65535 or backwards.
std::string NormalizeServerPorts(const std::string& text);
// "obfs", "obfs-local", "simple-obfs" -> "obfs-local"; "v2ray-plugin" kept;
// "" for every plugin that is not imported.
std::string NormalizePluginName(const std::string& text);
// Sets plugin and plugin_opts from "name;options". true when the text is empty
// (nothing changes) or names an imported plugin; false for any other plugin.
bool ApplyShadowsocksPlugin(ProxyNode& node, const std::string& text);
// "1", "true", "yes" or "tls", any case, blanks around allowed.
bool ParseLooseBool(const std::string& text);
// "100", "100 Mbps" -> 100; "1 Gbps" -> 1000; "500 kbps" -> 1; 0 when there is
// no positive number.
int ParseBandwidthMbps(const std::string& text);

// What a '+' means when percent-decoding. Form encoding makes it a blank;
// credentials (user ids, passwords, keys) keep it, since base64-style secrets
// are full of '+' and a blank is never part of them.
enum class PlusSign { kBlank, kKeep };

// "%XX" (either case) becomes the byte; a '%' without two hex digits stays.
std::string PercentDecode(const std::string& text, PlusSign plus = PlusSign::kBlank);
// "a=1&B=2&c" -> {a:1, b:2, c:"1"}: keys lower-cased and not decoded, values
// percent-decoded, a later key replaces an earlier one.
std::map<std::string, std::string> ParseQueryString(const std::string& text,
                                                    PlusSign plus = PlusSign::kBlank);
// Base64 as found in subscriptions and links: white space and every '=' are
// dropped first, both alphabets are read. No value for "" or for any other
// character.
std::optional<std::string> Base64DecodeLoose(const std::string& text);

// "host:port" or "[v6]:port" (text after the port's digits ignored). false
// unless the host is non-empty and the port is 1..65535; the outputs are then
// untouched.
bool SplitHostPort(const std::string& text, std::string& server, int& port);

}  // namespace quorl
