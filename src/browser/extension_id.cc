/*
 * Turns key or path bytes into 32-letter extension ids, finds such ids in free text and builds
 * store download addresses around them. Both derivations hash first and share one alphabet
 * conversion. The store bases are process-wide strings without a lock, so replacing them must not
 * overlap with building an address.
 */
#include "browser/extension_id.h"

#include "browser/sha256.h"

namespace quorl {
namespace {

constexpr size_t kIdBytes = 16;

std::string& ChromeStoreBase() {
  // Never deleted, so no destructor at process exit can pull the string from under a late caller.
  static std::string* base = new std::string("https://clients2.google.com");
  return *base;
}

std::string& EdgeStoreBase() {
  static std::string* base = new std::string("https://edge.microsoft.com");
  return *base;
}

bool IsIdLetter(char c) { return c >= 'a' && c <= 'p'; }

}  // namespace

std::string HexToExtensionAlphabet(std::string_view bytes) {
  std::string id;
  id.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // With a signed char, 0xF3 would shift as a negative number; unsigned it splits into 15 and 3,
    // giving "pd".
    const unsigned char byte = static_cast<unsigned char>(c);
    id += static_cast<char>('a' + (byte >> 4));
    id += static_cast<char>('a' + (byte & 0x0F));
  }
  return id;
}

bool IsExtensionId(std::string_view text) {
  if (text.size() != 2 * kIdBytes) return false;
  for (const char c : text) {
    if (!IsIdLetter(c)) return false;
  }
  return true;
}

std::string ExtensionIdFromKey(std::string_view public_key) {
  return HexToExtensionAlphabet(std::string_view(Sha256(public_key)).substr(0, kIdBytes));
}

std::string ExtensionIdFromPath(const std::string& path) {
  return ExtensionIdFromKey(path);
}

std::string FindExtensionId(std::string_view text) {
  std::string_view found;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = position;
    while (end < text.size() && IsIdLetter(text[end])) ++end;
    if (end == position) {
      ++position;
      continue;
    }
    if (end - position == 2 * kIdBytes) found = text.substr(position, end - position);
    // Jumps past the whole run, so a run of 33 letters never yields its last 32.
    position = end;
  }
  return std::string(found);
}

std::string WebStoreCrxUrl(const std::string& store, const std::string& id,
                           const std::string& product_version) {
  if (store == "edge") {
    // The escaped "=" and "&" keep id and installsource inside the single value of x.
    return EdgeStoreBase() + "/extensionwebstorebase/v1/crx?response=redirect&x=id%3D" + id +
           "%26installsource%3Dondemand%26uc";
  }
  return ChromeStoreBase() + "/service/update2/crx?response=redirect&acceptformat=crx3&prodversion=" +
         product_version + "&x=id%3D" + id + "%26installsource%3Dondemand%26uc";
}

void SetWebStoreCrxBasesForTesting(const std::string& chrome_base, const std::string& edge_base) {
  if (!chrome_base.empty()) ChromeStoreBase() = chrome_base;
  if (!edge_base.empty()) EdgeStoreBase() = edge_base;
}

}  // namespace quorl
