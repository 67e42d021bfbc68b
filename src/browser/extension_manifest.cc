#include "browser/extension_manifest.h"

#include <system_error>

#include "browser/extension_id.h"
#include "browser/extension_registry.h"
#include "browser/extension_shim.h"
#include "browser/file_util.h"
#include "browser/locale_tags.h"
#include "browser/text_util.h"
#include "platform/json_reader.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

std::string Underscored(std::string tag) {
  for (char& c : tag) {
    if (c == '-') c = '_';
  }
  return tag;
}

std::string WithoutOneLeadingSlash(std::string path) {
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

// The leading decimal digits of a member name; 0 when there are none. Large
// numbers saturate, which keeps them above every size that counts.
unsigned long long LeadingNumber(const std::string& text) {
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value > 1000000000000ULL ? value : value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The file's text, or no value when it cannot be read or is larger than
// `maxBytes` (checked before anything is read).
std::optional<std::string> ReadFileWithin(const fs::path& file, uintmax_t maxBytes) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec || size > maxBytes) return std::nullopt;
  std::optional<std::string> text = ReadFile(file);
  if (text && text->size() > maxBytes) return std::nullopt;  // grew meanwhile
  return text;
}

bool FileWithin(const fs::path& file, uintmax_t maxBytes) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  return ec || size <= maxBytes;  // a file that is not there weighs nothing
}

}  // namespace

std::string CutToCharacters(const std::string& text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a character starts one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == maxChars) return text.substr(0, i);
  }
  return text;
}

bool ExtensionFilesWithinLimits(const fs::path& folder) {
  if (!FileWithin(folder / "manifest.json", kMaxManifestBytes)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(folder / "_locales", ec), end; !ec && it != end; it.increment(ec)) {
    if (!FileWithin(it->path() / "messages.json", kMaxMessagesBytes)) return false;
  }
  return true;
}

std::string LoadedExtensionId(const fs::path& folder) {
  const json manifest = ReadManifestJson(folder);
  if (!manifest.is_object()) return "";
  const std::string key = JsonGetString(manifest, "key", "");
  if (!key.empty()) return ExtensionIdFromKey(DecodeBase64Key(key));
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  return ExtensionIdFromPath((ec ? folder : canonical).string());
}

std::vector<std::string> ExtensionMessageFolders(const std::string& defaultLocale,
                                                 const std::vector<std::string>& locales) {
  std::vector<std::string> folders;
  for (const std::string& locale : locales) {
    for (std::string tag : LocaleCandidates(locale)) {
      if (tag.rfind("zh-Hant", 0) == 0) {
        tag = RegionFromLocaleTag(tag) == "HK" ? "zh-HK" : "zh-TW";
      } else if (tag.rfind("zh-Hans", 0) == 0) {
        tag = "zh-CN";
      }
      folders.push_back(Underscored(tag));
    }
  }
  folders.push_back(Underscored(NormalizeLocaleTag(defaultLocale)));
  folders.push_back("en");
  return folders;
}

std::string DecodeBase64Key(const std::string& text) {
  // Only the standard alphabet counts: the URL-safe letters, '=', blanks and
  // line breaks of a pasted key are all passed over.
  std::string alphabet_only;
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') {
      alphabet_only += c;
    }
  }
  return Base64Decode(alphabet_only).value_or("");
}

std::string ExtensionRegistry::LocalizeMessage(const std::string& text, const fs::path& folder,
                                               const std::string& defaultLocale,
                                               const std::vector<std::string>& locales) {
  if (text.size() < 8 || text.rfind("__MSG_", 0) != 0 || text.compare(text.size() - 2, 2, "__") != 0) {
    return text;
  }
  const std::string name = ToLowerAscii(text.substr(6, text.size() - 8));
  for (const std::string& candidate : ExtensionMessageFolders(defaultLocale, locales)) {
    if (candidate.empty()) continue;
    const json messages = ReadMessagesJson(folder / "_locales" / candidate / "messages.json");
    if (!messages.is_object()) continue;
    for (const auto& [key, value] : messages.items()) {
      if (ToLowerAscii(key) != name) continue;
      const std::string message = JsonGetString(value, "message", "");
      if (!message.empty()) return message;
    }
  }
  return text;
}

// Object members come in key (text) order, so "128" is met before "16": the
// first string member is taken, then any later one whose size is at most 128
// and larger than the size taken so far.
std::string ExtensionRegistry::PickIcon(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return "";
  std::string picked;
  unsigned long long picked_size = 0;
  bool taken = false;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) continue;
    const unsigned long long size = LeadingNumber(key);
    if (!taken || (size <= 128 && size > picked_size)) {
      picked = member.get<std::string>();
      picked_size = size;
      taken = true;
    }
  }
  return picked;
}

namespace {

// A JSON file of an extension as the engine reads it (see ReadManifestJson).
json ReadExtensionJsonFile(const fs::path& file, uintmax_t maxBytes) {
  if (!FileWithin(file, maxBytes)) return json(json::value_t::discarded);
  const std::optional<std::string> text = ReadFileWithin(file, maxBytes);
  if (!text) return nullptr;
  std::string_view body(*text);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  // The depth scan may count brackets inside comments; that only errs on the
  // side of refusing, and no manifest nests anywhere near the limit.
  if (!platform::JsonDepthWithin(body, platform::kJsonDepthLimit)) return json(json::value_t::discarded);
  return json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
}

}  // namespace

json ReadManifestJson(const fs::path& folder) {
  return ReadExtensionJsonFile(folder / "manifest.json", kMaxManifestBytes);
}

json ReadMessagesJson(const fs::path& file) { return ReadExtensionJsonFile(file, kMaxMessagesBytes); }

std::optional<ExtensionRecord> ExtensionRegistry::ReadManifest(const fs::path& folder,
                                                               const std::vector<std::string>& locales) {
  const json manifest = ReadManifestJson(folder);
  if (!manifest.is_object()) return std::nullopt;
  const std::string defaultLocale = JsonGetString(manifest, "default_locale", "");

  ExtensionRecord record;
  record.name = LocalizeMessage(JsonGetString(manifest, "name", ""), folder, defaultLocale, locales);
  record.version = ReadShimVersion(folder, JsonGetString(manifest, "version", ""));
  record.description = LocalizeMessage(JsonGetString(manifest, "description", ""), folder, defaultLocale, locales);
  if (record.name.empty() || record.version.empty()) return std::nullopt;
  record.name = CutToCharacters(record.name, kMaxExtensionNameChars);
  record.description = CutToCharacters(record.description, kMaxExtensionDescriptionChars);

  const json& action = manifest.contains("action") ? JsonGetObject(manifest, "action")
                                                   : JsonGetObject(manifest, "browser_action");
  record.popup = JsonGetString(action, "default_popup", "");
  const auto icons = manifest.find("icons");
  record.icon = PickIcon(icons != manifest.end() ? *icons : json(nullptr));
  if (record.icon.empty() && action.contains("default_icon")) record.icon = PickIcon(action["default_icon"]);
  record.options = JsonGetString(JsonGetObject(manifest, "options_ui"), "page", "");
  if (record.options.empty()) record.options = JsonGetString(manifest, "options_page", "");

  record.icon = WithoutOneLeadingSlash(record.icon);
  record.popup = WithoutOneLeadingSlash(record.popup);
  record.options = WithoutOneLeadingSlash(record.options);
  record.dir = folder.string();
  return record;
}

bool ExtensionRegistry::SetManifestKey(const fs::path& folder, const std::string& key) {
  json manifest = ReadManifestJson(folder);
  if (!manifest.is_object()) return false;
  manifest["key"] = key;
  return WriteFileAtomic(folder / "manifest.json", JsonDump(manifest, 2));
}

}  // namespace quorl
