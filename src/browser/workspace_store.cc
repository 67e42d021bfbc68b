// The writer of workspace.json. It prints the fixed layout straight into the
// text, in the form JsonDump gives a tree with indent 2: members in sorted
// order (written out below in that order), two spaces per level, "{}" and
// "[]" for empty containers. Every string that needs escaping goes through
// JsonDump, so escaping and the replacement of invalid UTF-8 are the JSON
// library's own.
#include "browser/workspace_store.h"

#include <vector>

namespace quorl {
namespace {

class PrettyWriter {
 public:
  explicit PrettyWriter(size_t expected_size) { out_.reserve(expected_size); }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // The next member of the open object; its value follows.
  void Key(const std::string& key) {
    NextItem();
    Escaped(key);
    out_ += ": ";
    key_written_ = true;
  }

  void String(const std::string& value) {
    BeforeValue();
    Escaped(value);
  }
  void Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
  }
  void Integer(int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
  }

  void Member(const std::string& key, const std::string& value) {
    Key(key);
    String(value);
  }
  void Member(const std::string& key, bool value) {
    Key(key);
    Bool(value);
  }
  void Member(const std::string& key, int64_t value) {
    Key(key);
    Integer(value);
  }
  void Member(const std::string& key, const std::vector<std::string>& values) {
    Key(key);
    BeginArray();
    for (const std::string& value : values) String(value);
    EndArray();
  }

  std::string Take() {
    out_ += '\n';
    return std::move(out_);
  }

 private:
  void Open(char bracket) {
    BeforeValue();
    out_ += bracket;
    open_.push_back(false);
  }

  void Close(char bracket) {
    const bool had_items = open_.back();
    open_.pop_back();
    if (had_items) {
      out_ += '\n';
      out_.append(2 * open_.size(), ' ');
    }
    out_ += bracket;
  }

  // Separator, line break and indent before an item of the open container.
  void NextItem() {
    if (open_.empty()) return;
    if (open_.back()) out_ += ',';
    open_.back() = true;
    out_ += '\n';
    out_.append(2 * open_.size(), ' ');
  }

  // A value directly after its key stays on the key's line; an array element
  // starts its own.
  void BeforeValue() {
    if (key_written_) {
      key_written_ = false;
      return;
    }
    NextItem();
  }

  void Escaped(const std::string& text) {
    // Printable ASCII other than the quote and the backslash is written as it
    // is, so ids and most URLs skip the library's byte-by-byte escaping.
    bool plain = true;
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      out_ += '"';
      out_ += text;
      out_ += '"';
      return;
    }
    scratch_.get_ref<std::string&>() = text;
    out_ += JsonDump(scratch_);
  }

  std::string out_;
  std::vector<bool> open_;  // per open container: whether it has an item yet
  bool key_written_ = false;
  json scratch_ = json::string_t();
};

void WriteSpace(PrettyWriter& w, const Space& space) {
  w.BeginObject();
  w.Member("active_tab_id", space.active_tab_id);
  w.Member("color", space.color);
  w.Member("icon", space.icon);
  w.Member("id", space.id);
  w.Member("name", space.name);
  w.Member("proxy", space.proxy);
  w.EndObject();
}

void WriteFolder(PrettyWriter& w, const Folder& folder) {
  w.BeginObject();
  w.Member("collapsed", folder.collapsed);
  w.Member("color", folder.color);
  w.Member("id", folder.id);
  w.Member("isolated", folder.isolated);
  w.Member("name", folder.name);
  w.Member("parent_id", folder.parent_id);
  w.Member("proxy", folder.proxy);
  w.Member("space_id", folder.space_id);
  w.EndObject();
}

void WriteTab(PrettyWriter& w, const Tab& tab) {
  w.BeginObject();
  w.Member("favicon_url", tab.favicon_url);
  w.Member("folder_id", tab.folder_id);
  w.Member("id", tab.id);
  w.Member("pinned", tab.pinned);
  w.Member("space_id", tab.space_id);
  w.Member("title", tab.title);
  w.Member("url", tab.url);
  w.EndObject();
}

void WriteBookmark(PrettyWriter& w, const Bookmark& bookmark) {
  w.BeginObject();
  w.Member("added_at", bookmark.added_at);
  w.Member("favicon_url", bookmark.favicon_url);
  w.Member("id", bookmark.id);
  w.Member("title", bookmark.title);
  w.Member("url", bookmark.url);
  w.EndObject();
}

void WriteSettings(PrettyWriter& w, const Settings& s) {
  w.BeginObject();
  w.Member("appearance", s.appearance);
  w.Member("ask_download", s.ask_download);
  w.Member("auto_update_check", s.auto_update_check);
  w.Member("custom_search_url", s.custom_search_url);
  w.Member("external_open", s.external_open);
  w.Member("onboarded", s.onboarded);
  w.Member("onboarding_version", static_cast<int64_t>(s.onboarding_version));
  w.Member("region", s.region);
  w.Member("search_engine", s.search_engine);
  w.Key("shortcuts");
  w.BeginObject();
  for (const auto& [action, keys] : s.shortcuts) w.Member(action, keys);  // map: sorted
  w.EndObject();
  w.Member("show_shortcuts", s.show_shortcuts);
  w.Member("sidebar_visible", s.sidebar_visible);
  w.Member("sidebar_width", static_cast<int64_t>(s.sidebar_width));
  w.Key("site_sessions");
  w.BeginObject();
  for (const auto& [host, id] : s.site_sessions) w.Member(host, id);  // map: sorted
  w.EndObject();
  w.Member("space_tint", s.space_tint);
  w.Member("startup", s.startup);
  w.Member("theme", s.theme);
  w.Member("translate_always", s.translate_always);
  w.Member("translate_offer", s.translate_offer);
  w.Member("translate_to", s.translate_to);
  w.Member("ui_language", s.ui_language);
  w.Member("wallpaper", s.wallpaper);
  w.Member("web_dark", s.web_dark);
  w.Member("web_dark_exceptions", s.web_dark_exceptions);
  w.Member("web_languages", s.web_languages);
  w.EndObject();
}

template <class Record>
void WriteRecords(PrettyWriter& w, const char* key, const std::vector<Record>& records,
                  void (*write)(PrettyWriter&, const Record&)) {
  w.Key(key);
  w.BeginArray();
  for (const Record& record : records) write(w, record);
  w.EndArray();
}

}  // namespace

std::string WorkspaceToJson(const WorkspaceDocument& document) {
  // About 300 bytes per tab; a close guess spares the regrowth of a large text.
  PrettyWriter w(4096 + 320 * (document.tabs.size() + document.bookmarks.size()) +
                 260 * (document.folders.size() + document.spaces.size()));
  w.BeginObject();
  w.Member("active_space_id", document.active_space_id);
  WriteRecords(w, "bookmarks", document.bookmarks, WriteBookmark);
  WriteRecords(w, "folders", document.folders, WriteFolder);
  w.Member("pending_purge", document.pending_purge);
  w.Key("settings");
  WriteSettings(w, document.settings);
  WriteRecords(w, "spaces", document.spaces, WriteSpace);
  WriteRecords(w, "tabs", document.tabs, WriteTab);
  w.Member("version", static_cast<int64_t>(kWorkspaceJsonVersion));
  w.EndObject();
  return w.Take();
}

}  // namespace quorl
