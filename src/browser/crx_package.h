// CRX packages: the header Chromium puts in front of an extension's ZIP
// archive, in format versions 2 and 3. A package is accepted only when its
// signatures verify:
//  - version 2: the RSA (SHA-1) signature by the package key over the archive;
//  - version 3: every key proof in the header (RSA or ECDSA, SHA-256) over
//    "CRX3 SignedData\0", the little-endian length of the signed header data,
//    that data and the archive; and one of those proofs must be by the key
//    whose SHA-256 begins with the CRX id the signed data names.
// Downloaded and local packages alike are refused otherwise, so no archive
// reaches the disk under an id it cannot prove. Pure functions; any thread.
// No length read from a package is trusted before it is compared with the
// bytes present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct CrxContents {
  std::string publicKey;  // the package key exactly as stored (DER)
  std::string id;         // 32 letters 'a' to 'p'
  std::string zip;        // the ZIP archive after the header, to the end
  // The key of every proof the package carries, all verified, in header
  // order (version 2: the one package key). A store's own proof shows here
  // beside the developer's.
  std::vector<std::string> proofKeys;
};

// The key, id and archive of a package; no value for anything that is not a
// well-formed, verified version 2 or 3 package.
std::optional<CrxContents> ParseCrx(std::string_view package);

// One length-delimited field of a protocol-buffers message; `bytes` points
// into the parsed input.
struct ProtoField {
  uint64_t number = 0;
  std::string_view bytes;
};

// The length-delimited fields of one message level, in order. Varint and
// fixed fields are passed over; group wire types (3, 4) and 6, 7 fail, as
// does a field that runs past the end.
std::optional<std::vector<ProtoField>> ParseProtoFields(std::string_view bytes);

// Reads one base-128 varint at `position` and moves past it. No value when
// the input ends inside it or it is longer than 10 bytes.
std::optional<uint64_t> ReadVarint(std::string_view bytes, size_t& position);

// Four bytes little-endian at `offset`; the caller checks the length.
uint32_t ReadU32LE(std::string_view bytes, size_t offset);

}  // namespace quorl
