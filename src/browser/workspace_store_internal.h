// Pieces shared by the two readers of workspace.json (the streaming one and
// the whole-tree one), so that both apply exactly the same reading rules.
// Internal to the workspace store; pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "browser/json_util.h"
#include "browser/workspace_records.h"

namespace quorl::workspace_store_internal {

// One JSON value as a record field sees it. `text` points at a string that
// the reader may move from.
struct FieldValue {
  enum class Kind { kString, kBool, kInteger, kUnsigned, kFloat, kOther };
  Kind kind = Kind::kOther;
  std::string* text = nullptr;
  bool flag = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double real = 0;
};

FieldValue FieldValueOf(json& value);

// Sets the member `key` of a record from a value: strings from strings,
// booleans from booleans, "added_at" from any number (truncated toward zero,
// saturated); any other value gives the member's default. Unknown keys are
// ignored.
void SetField(Space& space, std::string_view key, FieldValue& value);
void SetField(Folder& folder, std::string_view key, FieldValue& value);
void SetField(Tab& tab, std::string_view key, FieldValue& value);
void SetField(Bookmark& bookmark, std::string_view key, FieldValue& value);

// Reads "active_space_id", "settings" and "pending_purge" of a root object
// (already migrated) into the document.
void ReadNonRecordMembers(const json& root, WorkspaceDocument& document);

// The layout version of a root object: "version" as an integer, else 1.
int DocumentVersion(const json& root);

// True when a list or object member of a root object (as read, before any
// upgrade) holds a value of another type: such a document is not taken, as
// the records it holds would be read as none and saved over. `root` may
// also be the streaming reader's rest, where a record list is only when it
// was not a list.
bool HasMisshapenMember(const json& root);

}  // namespace quorl::workspace_store_internal
