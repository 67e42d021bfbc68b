/*
 * Builds the hello from the inside out, because each length field precedes the bytes it counts:
 * extensions first, then the body, the handshake header and the record header. Put16 and Put24
 * write big-endian, as TLS requires, and drop higher bits without an error.
 */
#include "tls_hello.h"

#include <arpa/inet.h>

#include <random>

namespace proxy_core {
namespace {

void Put16(std::string& out, size_t value) {
  out += static_cast<char>((value >> 8) & 0xff);
  out += static_cast<char>(value & 0xff);
}

void Put24(std::string& out, size_t value) {
  out += static_cast<char>((value >> 16) & 0xff);
  Put16(out, value & 0xffff);
}

// Extension `type` with its data, length-prefixed.
void PutExtension(std::string& out, int type, const std::string& data) {
  Put16(out, static_cast<size_t>(type));
  Put16(out, data.size());
  out += data;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char raw[16];
  return ::inet_pton(AF_INET, host.c_str(), raw) == 1 || ::inet_pton(AF_INET6, host.c_str(), raw) == 1;
}

}  // namespace

std::string TlsClientHello(const std::string& host) {
  std::string body;
  Put16(body, 0x0303);  // TLS 1.2
  std::random_device random;
  for (int i = 0; i < 32; ++i) body += static_cast<char>(random() & 0xff);
  body += '\0';  // no session id
  // ECDHE with AES-GCM and ChaCha20, then two plain RSA suites old servers keep.
  const int suites[] = {0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8, 0x009c, 0x002f};
  // The length counts bytes, not suites: 8 suites of two bytes give 16.
  Put16(body, sizeof suites / sizeof suites[0] * 2);
  for (int suite : suites) Put16(body, static_cast<size_t>(suite));
  body += '\x01';
  body += '\0';  // null compression only

  std::string extensions;
  // SNI carries DNS names only, so an IP literal goes without the extension.
  if (!host.empty() && host.size() < 256 && !IsIpLiteral(host)) {
    std::string name;
    // The list length covers the type byte, the two-byte name length and the name: a 9-character
    // host gives 12 here and 14 bytes of extension data.
    Put16(name, host.size() + 3);
    name += '\0';  // host_name
    Put16(name, host.size());
    name += host;
    PutExtension(extensions, 0x0000, name);
  }
  // These strings need explicit sizes, because they contain zero bytes at which a plain literal
  // would end.
  PutExtension(extensions, 0x000a, std::string("\x00\x06\x00\x1d\x00\x17\x00\x18", 8));  // x25519, P-256, P-384
  PutExtension(extensions, 0x000b, std::string("\x01\x00", 2));                          // uncompressed points
  PutExtension(extensions, 0x000d,
               std::string("\x00\x0c\x04\x03\x08\x04\x04\x01\x05\x03\x08\x05\x05\x01", 14));  // signatures
  Put16(body, extensions.size());
  body += extensions;

  std::string handshake = "\x01";  // ClientHello
  Put24(handshake, body.size());
  handshake += body;
  // The record header says 3.1 while the body offers 3.3, a customary choice for old servers.
  std::string record("\x16\x03\x01", 3);
  Put16(record, handshake.size());
  return record + handshake;
}

bool IsTlsRecordStart(const std::string& bytes) {
  // The size test comes first so that bytes[1] exists. The second byte is the major version, 3 in
  // every TLS version; "HTTP" already fails on its first byte, 0x48.
  return bytes.size() >= 2 && (bytes[0] == '\x16' || bytes[0] == '\x15') && bytes[1] == '\x03';
}

}  // namespace proxy_core
