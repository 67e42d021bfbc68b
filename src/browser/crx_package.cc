/*
 * Splits a CRX package into key, id and archive, and returns them only once the signatures hold.
 * ParseCrx checks the magic and picks a parser by version: version 2 has two fixed lengths up
 * front, while version 3 has a protocol-buffers header that ParseProtoFields walks with
 * ReadVarint. Both parsers work on views into the caller's bytes and copy into strings only when
 * the result is built. No state is kept between calls, and a failed step gives no value.
 */
#include "browser/crx_package.h"

#include "browser/crx_signature.h"
#include "browser/extension_id.h"
#include "browser/sha256.h"

namespace quorl {
namespace {

constexpr std::string_view kMagic = "Cr24";
constexpr size_t kCrxIdBytes = 16;

// Header fields of format version 3 and of the messages inside them.
constexpr uint64_t kRsaProofField = 2;
constexpr uint64_t kEcdsaProofField = 3;
constexpr uint64_t kSignedHeaderDataField = 10000;
constexpr uint64_t kProofKeyField = 1;
constexpr uint64_t kProofSignatureField = 2;
constexpr uint64_t kSignedDataCrxIdField = 1;

struct KeyProof {
  CrxSignatureAlgorithm algorithm;
  std::string_view key;
  std::string_view signature;
};

std::optional<CrxContents> ParseCrx2(std::string_view package) {
  const uint64_t key_size = ReadU32LE(package, 8);
  const uint64_t signature_size = ReadU32LE(package, 12);
  // Summed in 64 bits: two 32-bit sizes plus 16 cannot wrap, so the check below also holds for
  // huge claimed sizes. A key of 294 bytes and a signature of 256 put the archive at offset 566.
  const uint64_t header_end = 16 + key_size + signature_size;
  if (package.size() < header_end) return std::nullopt;
  const std::string_view key = package.substr(16, key_size);
  const std::string_view signature = package.substr(16 + key_size, signature_size);
  const std::string_view zip = package.substr(header_end);
  if (!VerifyCrxSignature(CrxSignatureAlgorithm::kRsaPkcs1Sha1, key, signature, {zip})) {
    return std::nullopt;
  }
  return CrxContents{std::string(key), ExtensionIdFromKey(key), std::string(zip), {std::string(key)}};
}

std::optional<CrxContents> ParseCrx3(std::string_view package) {
  const uint64_t header_size = ReadU32LE(package, 8);
  if (package.size() < 12 + header_size) return std::nullopt;
  const std::string_view header = package.substr(12, header_size);
  const std::optional<std::vector<ProtoField>> fields = ParseProtoFields(header);
  if (!fields) return std::nullopt;

  std::string_view crx_id;
  std::string_view signed_header_data;
  std::vector<KeyProof> proofs;
  for (const ProtoField& field : *fields) {
    if (field.number == kSignedHeaderDataField) {
      // Like any singular protocol-buffers field, the last occurrence counts.
      signed_header_data = field.bytes;
      const auto inner = ParseProtoFields(field.bytes);
      if (!inner) continue;
      for (const ProtoField& data : *inner) {
        if (data.number == kSignedDataCrxIdField) crx_id = data.bytes;
      }
    } else if (field.number == kRsaProofField || field.number == kEcdsaProofField) {
      const auto inner = ParseProtoFields(field.bytes);
      if (!inner) continue;
      KeyProof proof{field.number == kRsaProofField ? CrxSignatureAlgorithm::kRsaPkcs1Sha256
                                                    : CrxSignatureAlgorithm::kEcdsaSha256,
                     {}, {}};
      bool has_key = false;
      for (const ProtoField& part : *inner) {
        if (part.number == kProofKeyField) {
          proof.key = part.bytes;
          has_key = true;
        } else if (part.number == kProofSignatureField) {
          proof.signature = part.bytes;
        }
      }
      // A proof without a signature is kept with an empty one, which VerifyCrxSignature refuses,
      // so it fails the whole package below.
      if (has_key) proofs.push_back(proof);
    }
  }
  // Also ends a header that names no id, since the view then still has size 0.
  if (crx_id.size() != kCrxIdBytes) return std::nullopt;

  const KeyProof* id_proof = nullptr;
  for (const KeyProof& proof : proofs) {
    if (std::string_view(Sha256(proof.key)).substr(0, kCrxIdBytes) == crx_id) {
      id_proof = &proof;
      break;
    }
  }
  if (id_proof == nullptr) return std::nullopt;

  const std::string_view zip = package.substr(12 + header_size);
  const uint32_t data_size = static_cast<uint32_t>(signed_header_data.size());
  const char size_le[4] = {static_cast<char>(data_size & 0xFF), static_cast<char>((data_size >> 8) & 0xFF),
                           static_cast<char>((data_size >> 16) & 0xFF), static_cast<char>(data_size >> 24)};
  // sizeof counts the NUL, so the prefix is 16 bytes; a view made from the bare literal would stop
  // at 15 and change the signed text.
  static constexpr char kSignedDataPrefix[] = "CRX3 SignedData";  // written with its NUL
  const std::string_view prefix(kSignedDataPrefix, sizeof(kSignedDataPrefix));
  for (const KeyProof& proof : proofs) {
    if (!VerifyCrxSignature(proof.algorithm, proof.key, proof.signature,
                            {prefix, std::string_view(size_le, 4), signed_header_data, zip})) {
      return std::nullopt;
    }
  }
  CrxContents contents{std::string(id_proof->key), HexToExtensionAlphabet(crx_id), std::string(zip), {}};
  for (const KeyProof& proof : proofs) contents.proofKeys.emplace_back(proof.key);
  return contents;
}

}  // namespace

uint32_t ReadU32LE(std::string_view bytes, size_t offset) {
  // Through unsigned char first: where char is signed, a byte such as 0x80 would otherwise widen
  // to 0xFFFFFF80 and spoil the higher bytes.
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])); };
  return byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
}

std::optional<uint64_t> ReadVarint(std::string_view bytes, size_t& position) {
  uint64_t value = 0;
  // Seven payload bits a round, lowest first, for at most ten rounds (shift 0 to 63). The bytes 82
  // F1 04 give 2 + 113 * 128 + 4 * 16384 = 80002.
  for (int shift = 0; shift < 64; shift += 7) {
    if (position >= bytes.size()) return std::nullopt;
    const unsigned char byte = static_cast<unsigned char>(bytes[position++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<ProtoField>> ParseProtoFields(std::string_view bytes) {
  std::vector<ProtoField> fields;
  size_t position = 0;
  while (position < bytes.size()) {
    const std::optional<uint64_t> tag = ReadVarint(bytes, position);
    if (!tag) return std::nullopt;
    // The tag holds the field number above three bits of wire type: 80002 is number 10000 with
    // type 2.
    const uint64_t number = *tag >> 3;
    switch (*tag & 7) {
      case 0:
        if (!ReadVarint(bytes, position)) return std::nullopt;
        break;
      case 1:
        // May step past the end; the loop then stops and the comparison after it refuses the
        // message.
        position += 8;
        break;
      case 2: {
        const std::optional<uint64_t> length = ReadVarint(bytes, position);
        // ReadVarint leaves position no further than the end, so the subtraction cannot wrap;
        // adding a huge length to position could.
        if (!length || *length > bytes.size() - position) return std::nullopt;
        fields.push_back({number, bytes.substr(position, *length)});
        position += *length;
        break;
      }
      case 5:
        position += 4;
        break;
      default:
        return std::nullopt;
    }
  }
  if (position != bytes.size()) return std::nullopt;
  return fields;
}

std::optional<CrxContents> ParseCrx(std::string_view package) {
  // Sixteen bytes cover the reads at offsets 4, 8 and 12 here and in the parsers, since ReadU32LE
  // checks nothing itself.
  if (package.size() < 16 || package.substr(0, 4) != kMagic) return std::nullopt;
  switch (ReadU32LE(package, 4)) {
    case 2:
      return ParseCrx2(package);
    case 3:
      return ParseCrx3(package);
    default:
      return std::nullopt;
  }
}

}  // namespace quorl
