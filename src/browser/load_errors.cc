/*
 * Chooses a printable name for a network error in three steps: the engine's own text, a table
 * lookup by code, then a generic name carrying the number. The first step that fits wins, so the
 * code is ignored when the text is already a name.
 */
#include "browser/load_errors.h"

#include <utility>

#include "engine/cef_response.h"

namespace quorl {

std::string NetErrorName(int error_code, const std::string& engine_text) {
  // rfind from position 0 can match only at the start, which makes this a prefix test; the text is
  // returned whole, with whatever follows the name.
  if (engine_text.rfind("net::ERR_", 0) == 0) return engine_text;
  static const std::pair<int, const char*> kNames[] = {
      {ERR_FAILED, "ERR_FAILED"},
      {ERR_ABORTED, "ERR_ABORTED"},
      {ERR_TIMED_OUT, "ERR_TIMED_OUT"},
      {ERR_ACCESS_DENIED, "ERR_ACCESS_DENIED"},
      {ERR_BLOCKED_BY_CLIENT, "ERR_BLOCKED_BY_CLIENT"},
      {ERR_CONNECTION_CLOSED, "ERR_CONNECTION_CLOSED"},
      {ERR_CONNECTION_RESET, "ERR_CONNECTION_RESET"},
      {ERR_CONNECTION_REFUSED, "ERR_CONNECTION_REFUSED"},
      {ERR_CONNECTION_FAILED, "ERR_CONNECTION_FAILED"},
      {ERR_NAME_NOT_RESOLVED, "ERR_NAME_NOT_RESOLVED"},
      {ERR_INTERNET_DISCONNECTED, "ERR_INTERNET_DISCONNECTED"},
      {ERR_ADDRESS_UNREACHABLE, "ERR_ADDRESS_UNREACHABLE"},
      {ERR_CONNECTION_TIMED_OUT, "ERR_CONNECTION_TIMED_OUT"},
      {ERR_TUNNEL_CONNECTION_FAILED, "ERR_TUNNEL_CONNECTION_FAILED"},
      {ERR_PROXY_CONNECTION_FAILED, "ERR_PROXY_CONNECTION_FAILED"},
      {ERR_SOCKS_CONNECTION_FAILED, "ERR_SOCKS_CONNECTION_FAILED"},
      {ERR_EMPTY_RESPONSE, "ERR_EMPTY_RESPONSE"},
      {ERR_TOO_MANY_REDIRECTS, "ERR_TOO_MANY_REDIRECTS"},
      {ERR_INVALID_URL, "ERR_INVALID_URL"},
      {ERR_UNKNOWN_URL_SCHEME, "ERR_UNKNOWN_URL_SCHEME"},
      {ERR_INVALID_RESPONSE, "ERR_INVALID_RESPONSE"},
      {ERR_SSL_PROTOCOL_ERROR, "ERR_SSL_PROTOCOL_ERROR"},
      {ERR_CERT_INVALID, "ERR_CERT_INVALID"},
      {ERR_CERT_AUTHORITY_INVALID, "ERR_CERT_AUTHORITY_INVALID"},
  };
  for (const auto& [code, name] : kNames) {
    if (code == error_code) return std::string("net::") + name;
  }
  // The number keeps an unlisted code apart from a real ERR_FAILED: -9999 gives "net::ERR_FAILED
  // (-9999)".
  return "net::ERR_FAILED (" + std::to_string(error_code) + ")";
}

}  // namespace quorl
