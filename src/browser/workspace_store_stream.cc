// The streaming reader of workspace.json: the parser's events fill the
// space, folder, tab and bookmark records directly, and only the small rest
// of the document (settings, purge list, version, unknown members) becomes a
// JSON tree, read by the same rules as the whole-tree reader.
#include <vector>

#include "browser/workspace_store.h"
#include "browser/workspace_store_internal.h"
#include "platform/json_reader.h"

namespace quorl {
namespace {

using workspace_store_internal::FieldValue;

enum class RecordKind { kNone, kSpaces, kFolders, kTabs, kBookmarks };

RecordKind RecordKindOf(const std::string& key) {
  if (key == "spaces") return RecordKind::kSpaces;
  if (key == "folders") return RecordKind::kFolders;
  if (key == "tabs") return RecordKind::kTabs;
  if (key == "bookmarks") return RecordKind::kBookmarks;
  return RecordKind::kNone;
}

class DocumentEvents : public nlohmann::json_sax<json> {
 public:
  // After a successful parse: the records and the rest of the root object.
  WorkspaceDocument document;
  json rest = json::object();

  // json_sax methods:
  bool null() override { return Scalar(json(nullptr), FieldValue()); }
  bool boolean(bool value) override {
    FieldValue field;
    field.kind = FieldValue::Kind::kBool;
    field.flag = value;
    return Scalar(json(value), field);
  }
  bool number_integer(number_integer_t value) override {
    FieldValue field;
    field.kind = FieldValue::Kind::kInteger;
    field.integer = value;
    return Scalar(json(value), field);
  }
  bool number_unsigned(number_unsigned_t value) override {
    FieldValue field;
    field.kind = FieldValue::Kind::kUnsigned;
    field.unsigned_integer = value;
    return Scalar(json(value), field);
  }
  bool number_float(number_float_t value, const string_t&) override {
    FieldValue field;
    field.kind = FieldValue::Kind::kFloat;
    field.real = value;
    return Scalar(json(value), field);
  }
  bool string(string_t& value) override {
    if (skip_ > 0) return true;
    if (!tree_.empty() || section_ == Section::kRoot) return TreeValue(json(value));
    std::string text = value;
    FieldValue field;
    field.kind = FieldValue::Kind::kString;
    field.text = &text;
    return RecordValue(field);
  }
  bool binary(binary_t&) override { return false; }  // never produced by the text parser

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& key) override {
    if (skip_ > 0) return true;
    if (!tree_.empty()) {
      tree_key_ = key;
      return true;
    }
    if (section_ == Section::kRecord) {
      field_key_ = key;
      return true;
    }
    // A root member; a repeated one counts by its last occurrence.
    member_key_ = key;
    member_kind_ = RecordKindOf(key);
    rest.erase(key);
    if (member_kind_ != RecordKind::kNone) ClearRecords(member_kind_);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Section {
    kBeforeRoot,
    kRoot,     // between members of the root object
    kRecords,  // inside a record array
    kRecord,   // inside one record object
    kDone,
  };

  bool Scalar(json value, FieldValue field) {
    if (skip_ > 0) return true;
    if (!tree_.empty() || section_ == Section::kRoot) return TreeValue(std::move(value));
    return RecordValue(field);
  }

  // A scalar inside a record array or a record.
  bool RecordValue(FieldValue& field) {
    if (section_ == Section::kRecords) {
      AddRecord();  // an element that is not an object gives an empty record
      return true;
    }
    if (section_ == Section::kRecord) {
      SetRecordField(field);
      return true;
    }
    return false;  // a root that is not an object
  }

  bool Open(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (!tree_.empty()) {
      tree_.push_back(Put(object ? json::object() : json::array()));
      return true;
    }
    switch (section_) {
      case Section::kBeforeRoot:
        if (!object) return false;
        section_ = Section::kRoot;
        return true;
      case Section::kRoot:
        if (!object && member_kind_ != RecordKind::kNone) {
          section_ = Section::kRecords;
        } else {
          tree_.push_back(&(rest[member_key_] = object ? json::object() : json::array()));
        }
        return true;
      case Section::kRecords:
        AddRecord();
        if (object) {
          section_ = Section::kRecord;
        } else {
          skip_ = 1;
        }
        return true;
      case Section::kRecord: {
        FieldValue other;  // a nested value gives the field its default
        SetRecordField(other);
        skip_ = 1;
        return true;
      }
      case Section::kDone:
        return false;
    }
    return false;
  }

  bool Close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (!tree_.empty()) {
      tree_.pop_back();
      return true;
    }
    switch (section_) {
      case Section::kRoot:
        section_ = Section::kDone;
        return true;
      case Section::kRecords:
        section_ = Section::kRoot;
        return true;
      case Section::kRecord:
        section_ = Section::kRecords;
        return true;
      default:
        return false;
    }
  }

  // A value of the rest tree: a root member, or inside one.
  bool TreeValue(json value) {
    if (tree_.empty()) {
      rest[member_key_] = std::move(value);
    } else {
      Put(std::move(value));
    }
    return true;
  }

  json* Put(json value) {
    json& container = *tree_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    json& slot = container[tree_key_];  // a repeated key keeps its last value
    slot = std::move(value);
    return &slot;
  }

  void ClearRecords(RecordKind kind) {
    switch (kind) {
      case RecordKind::kSpaces: document.spaces.clear(); break;
      case RecordKind::kFolders: document.folders.clear(); break;
      case RecordKind::kTabs: document.tabs.clear(); break;
      case RecordKind::kBookmarks: document.bookmarks.clear(); break;
      case RecordKind::kNone: break;
    }
  }

  void AddRecord() {
    switch (member_kind_) {
      case RecordKind::kSpaces: document.spaces.emplace_back(); break;
      case RecordKind::kFolders: document.folders.emplace_back(); break;
      case RecordKind::kTabs: document.tabs.emplace_back(); break;
      case RecordKind::kBookmarks: document.bookmarks.emplace_back(); break;
      case RecordKind::kNone: break;
    }
  }

  void SetRecordField(FieldValue& field) {
    using workspace_store_internal::SetField;
    switch (member_kind_) {
      case RecordKind::kSpaces: SetField(document.spaces.back(), field_key_, field); break;
      case RecordKind::kFolders: SetField(document.folders.back(), field_key_, field); break;
      case RecordKind::kTabs: SetField(document.tabs.back(), field_key_, field); break;
      case RecordKind::kBookmarks: SetField(document.bookmarks.back(), field_key_, field); break;
      case RecordKind::kNone: break;
    }
  }

  Section section_ = Section::kBeforeRoot;
  int skip_ = 0;              // depth inside a value that is ignored
  std::vector<json*> tree_;   // open containers of the rest tree
  std::string tree_key_;      // the key of the next value in the rest tree
  std::string member_key_;    // the current root member
  RecordKind member_kind_ = RecordKind::kNone;
  std::string field_key_;     // the current member of a record
};

}  // namespace

std::optional<WorkspaceDocument> WorkspaceFromJson(std::string_view text) {
  // The same refusal as the whole-tree reader's, so the two agree.
  if (!platform::JsonDepthWithin(text, platform::kJsonDepthLimit)) return std::nullopt;
  DocumentEvents events;
  if (!json::sax_parse(text.begin(), text.end(), &events, json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return std::nullopt;
  }
  const int version = workspace_store_internal::DocumentVersion(events.rest);
  // The first layout is rebuilt as a whole; that is rare enough to parse twice.
  if (version < 2) return WorkspaceFromJsonTree(text);
  if (workspace_store_internal::HasMisshapenMember(events.rest)) return std::nullopt;

  WorkspaceDocument& document = events.document;
  if (version < kWorkspaceJsonVersion) {
    // Versions before 5 had no nested folders.
    for (Folder& folder : document.folders) folder.parent_id.clear();
  }
  workspace_store_internal::ReadNonRecordMembers(events.rest, document);
  return std::move(document);
}

}  // namespace quorl
