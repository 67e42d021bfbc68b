/*
 * Sorts host text into DNS names, address literals and neither, words the reason for a refusal,
 * and tells whether a host is this machine. HostRefusal rests on the two yes/no checks, so it
 * gives a reason exactly when both fail. Those checks take ASCII names only, so an
 * internationalised name has to go through AsciiHostName first. NamesThisMachine works on the
 * text, then leaves parsed literals to IsThisMachineAddress.
 */
#include "platform/host_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <idn2.h>

#include <cstdio>

#include "platform/strings.h"

namespace platform {
namespace {

constexpr size_t kMaxNameBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

bool IsLabelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string HexByte(unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return std::string("the byte ") + hex;
}

// The first byte of `host` that no host name holds, shown so that a
// control character or a blank is readable in a message.
std::string ShownByte(std::string_view host) {
  for (const char c : host) {
    if (IsLabelByte(c) || c == '.') continue;
    const unsigned char byte = static_cast<unsigned char>(c);
    // Only visible ASCII is quoted as a character; a blank, DEL or a byte of a UTF-8 sequence is
    // shown in hex, so a space reads as 0x20.
    if (byte > 0x20 && byte < 0x7f) return std::string("'") + c + "'";
    return HexByte(byte);
  }
  return std::string();
}

}  // namespace

bool IsDnsHostName(std::string_view host) {
  // Only one dot is dropped: "a.." becomes "a." and then fails on its empty last label.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > kMaxNameBytes) return false;
  size_t start = 0;
  // The bound is inclusive so that a name ending in a dot still gets its empty last label looked
  // at. After a real last label, start is size + 1 and the loop ends.
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabelBytes || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!IsLabelByte(c)) return false;
    }
    start = dot + 1;
  }
  return true;
}

bool IsIpAddressText(std::string_view host) { return NumericAddress(std::string(host), 0).has_value(); }

std::string AsciiHostName(std::string_view host) {
  bool ascii = true;
  for (const char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(host);
  // Mapped as browsers map a typed name (UTS #46, nontransitional: "ß"
  // stays, upper case folds), then checked like any other name.
  char* converted = nullptr;
  const std::string text(host);
  if (idn2_to_ascii_8z(text.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
    return text;
  }
  // Copied before the library's buffer is freed.
  std::string ascii_name(converted);
  idn2_free(converted);
  // A conversion that yields no valid name is dropped, so the caller's refusal speaks of the text
  // as it was given.
  return IsDnsHostName(ascii_name) ? ascii_name : text;
}

std::string ServerHostRefusal(std::string_view host) { return HostRefusal("the server", host); }

std::string HostRefusal(std::string_view subject_in, std::string_view host) {
  if (IsIpAddressText(host) || IsDnsHostName(host)) return std::string();
  const std::string subject(subject_in);
  if (TrimBlanks(host).empty()) return subject + " is empty";
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // The order matters: a foreign byte is reported before length or label faults, so the last
  // message is reached only when every byte is allowed and the size fits.
  if (const std::string shown = ShownByte(name); !shown.empty()) {
    return subject + " holds " + shown + ", which no host name or IP address holds";
  }
  if (name.size() > kMaxNameBytes) return subject + " is longer than a host name may be";
  return subject + " is not a host name (a label is empty, longer than 63 bytes, or begins or ends with '-')";
}

std::string ControlByteRefusal(std::string_view subject, std::string_view text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return std::string(subject) + " holds " + HexByte(byte) + ", which would end its line on the wire";
    }
  }
  return std::string();
}

bool NamesThisMachine(std::string_view host_in) {
  std::string host = ToLowerAscii(host_in);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost") return true;
  constexpr std::string_view kLocalSuffix = ".localhost";
  // The strict comparison asks for something before the suffix, so ".localhost" alone does not
  // match, while "a.localhost" does.
  if (host.size() > kLocalSuffix.size() && host.compare(host.size() - kLocalSuffix.size(), kLocalSuffix.size(),
                                                        kLocalSuffix) == 0) {
    return true;
  }
  // The resolver reads IPv4 in the short and numeric forms too ("127.1",
  // "2130706433", "0"): so does this.
  in_addr v4{};
  if (::inet_aton(host.c_str(), &v4) == 1) {
    const uint32_t address = ntohl(v4.s_addr);
    return (address >> 24) == 127 || address == 0;
  }
  const std::optional<SocketAddress> address = NumericAddress(host, 0);
  return address && IsThisMachineAddress(*address);
}

bool IsThisMachineAddress(const SocketAddress& address) {
  if (IsLoopbackAddress(address)) return true;
  if (address.family() == AF_INET) {
    // INADDR_ANY is zero, the same in either byte order, so no conversion is needed.
    return reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr.s_addr == INADDR_ANY;
  }
  if (address.family() != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
  if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
  // The last four bytes hold the mapped IPv4 address; all zero means ::ffff:0.0.0.0.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 0 && v6.s6_addr[13] == 0 && v6.s6_addr[14] == 0 &&
         v6.s6_addr[15] == 0;
}

}  // namespace platform
