#include "browser/yaml_tree.h"

#include <yaml.h>

#include <unordered_map>

namespace quorl {
namespace {

// The length of the valid UTF-8 sequence at `i` (no overlong forms, no
// surrogates), or 0 when the bytes there do not start one.
size_t Utf8SequenceAt(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t length = 0;
  uint32_t min = 0;
  uint32_t code = 0;
  if ((c & 0xE0) == 0xC0) length = 2, min = 0x80, code = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800, code = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000, code = c & 0x07;
  else return 0;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The text with every byte that does not start a valid sequence replaced by
// U+FFFD: libyaml refuses a whole document for one such byte.
std::string WithValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool IsNullScalar(const yaml_event_t& event) {
  if (event.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
  const std::string_view value(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
  return value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL";
}

}  // namespace

class YamlTreeBuilder {
 public:
  std::optional<YamlTree> Build(std::string_view text) {
    // Scalars are most of a subscription's text; sizing the arrays from it
    // up front spares the copies and page faults of growing them.
    tree_.texts_.reserve(text.size());
    tree_.nodes_.reserve(text.size() / 8 + 1);
    tree_.children_.reserve(text.size() / 8 + 1);
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::nullopt;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    bool ok = false;
    bool done = false;
    while (!done) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) break;
      switch (event.type) {
        case YAML_SCALAR_EVENT:
          Add(event, IsNullScalar(event) ? YamlTree::Kind::kNull : YamlTree::Kind::kScalar);
          break;
        case YAML_SEQUENCE_START_EVENT:
          done = !Open(event, YamlTree::Kind::kList);
          break;
        case YAML_MAPPING_START_EVENT:
          done = !Open(event, YamlTree::Kind::kMap);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          Close();
          break;
        case YAML_ALIAS_EVENT:
          done = !Alias(event);
          break;
        case YAML_DOCUMENT_END_EVENT:
          ok = !tree_.nodes_.empty() && open_.empty();
          done = true;
          break;
        case YAML_STREAM_END_EVENT:
          done = true;
          break;
        default:
          break;
      }
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    if (!ok) return std::nullopt;
    return std::move(tree_);
  }

 private:
  // An open container: its node, and where its children start in pending_.
  struct OpenContainer {
    YamlTree::Index node;
    size_t first_pending;
  };

  // A new node placed under the open container.
  YamlTree::Index Add(const yaml_event_t& event, YamlTree::Kind kind) {
    const auto index = static_cast<YamlTree::Index>(tree_.nodes_.size());
    YamlTree::Node& node = tree_.nodes_.emplace_back();
    node.kind = kind;
    const unsigned char* anchor = nullptr;
    if (event.type == YAML_SCALAR_EVENT) {
      if (kind == YamlTree::Kind::kScalar) {
        node.first = static_cast<uint32_t>(tree_.texts_.size());
        node.size = static_cast<uint32_t>(event.data.scalar.length);
        tree_.texts_.append(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
      }
      anchor = event.data.scalar.anchor;
    } else if (event.type == YAML_SEQUENCE_START_EVENT) {
      anchor = event.data.sequence_start.anchor;
    } else if (event.type == YAML_MAPPING_START_EVENT) {
      anchor = event.data.mapping_start.anchor;
    }
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = index;
    Attach(index);
    return index;
  }

  // False when the document nests too deep.
  bool Open(const yaml_event_t& event, YamlTree::Kind kind) {
    if (static_cast<int>(open_.size()) >= kMaxYamlDepth) return false;
    const YamlTree::Index index = Add(event, kind);
    open_.push_back({index, pending_.size()});
    return true;
  }

  // A container's children are gathered in pending_ while it is open (its
  // nested containers gather theirs after them) and move to the tree's one
  // children list, side by side, when it closes.
  void Close() {
    if (open_.empty()) return;
    const OpenContainer closing = open_.back();
    open_.pop_back();
    YamlTree::Node& node = tree_.nodes_[closing.node];
    node.first = static_cast<uint32_t>(tree_.children_.size());
    node.size = static_cast<uint32_t>(pending_.size() - closing.first_pending);
    tree_.children_.insert(tree_.children_.end(), pending_.begin() + closing.first_pending, pending_.end());
    pending_.resize(closing.first_pending);
  }

  bool Alias(const yaml_event_t& event) {
    const auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
    // A document that is only an alias cannot name anything earlier.
    if (found == anchors_.end() || open_.empty()) return false;
    Attach(found->second);
    return true;
  }

  void Attach(YamlTree::Index index) {
    if (!open_.empty()) pending_.push_back(index);
  }

  YamlTree tree_;
  std::vector<OpenContainer> open_;
  std::vector<YamlTree::Index> pending_;
  std::unordered_map<std::string, YamlTree::Index> anchors_;
};

std::optional<YamlTree> YamlTree::Parse(std::string_view text) {
  if (IsValidUtf8(text)) return YamlTreeBuilder().Build(text);
  const std::string valid = WithValidUtf8(text);
  return YamlTreeBuilder().Build(valid);
}

std::string_view YamlTree::text(Index index) const {
  const Node& node = nodes_[index];
  if (node.kind != Kind::kScalar) return {};
  return std::string_view(texts_).substr(node.first, node.size);
}

std::span<const YamlTree::Index> YamlTree::children(Index index) const {
  const Node& node = nodes_[index];
  if (node.kind != Kind::kList && node.kind != Kind::kMap) return {};
  return std::span<const Index>(children_).subspan(node.first, node.size);
}

std::optional<YamlTree::Index> YamlTree::Find(Index map, std::string_view key) const {
  if (!IsMap(map)) return std::nullopt;
  const std::span<const Index> members = children(map);
  std::optional<Index> found;
  for (size_t i = 0; i + 1 < members.size(); i += 2) {
    if (IsScalar(members[i]) && text(members[i]) == key) found = members[i + 1];
  }
  return found;
}

}  // namespace quorl
