// A YAML document as a small tree of maps, lists and scalars, read with
// libyaml's event parser. Subscriptions of ten thousand nodes are several
// megabytes of YAML, so the tree is three flat arrays: nodes addressed by
// index, every scalar's text in one buffer, and every container's children
// side by side in one list. Nothing is allocated per node, and an alias is the
// index of its anchored node (shared, never copied), so a document that names
// one map a million times stays as small as its text. Merge keys ("<<") are kept
// as ordinary members; readers decide what they mean.
//
// Only the first document of a stream is read. Text that is not YAML
// (a syntax error, nesting beyond kMaxYamlDepth, an alias to an unknown
// anchor) gives no tree. Invalid UTF-8 bytes are read as U+FFFD rather than
// failing the document. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

inline constexpr int kMaxYamlDepth = 256;

class YamlTree {
 public:
  enum class Kind : uint8_t { kNull, kScalar, kList, kMap };
  using Index = uint32_t;

  static std::optional<YamlTree> Parse(std::string_view text);

  Index root() const { return 0; }
  Kind kind(Index index) const { return nodes_[index].kind; }
  // A scalar's value; empty for every other kind.
  std::string_view text(Index index) const;
  // List items, or map keys and values alternating; empty for a scalar.
  std::span<const Index> children(Index index) const;
  bool IsMap(Index index) const { return kind(index) == Kind::kMap; }
  bool IsList(Index index) const { return kind(index) == Kind::kList; }
  bool IsScalar(Index index) const { return kind(index) == Kind::kScalar; }
  // The value of the map member whose scalar key is `key` (the last one
  // when a key repeats), or no value.
  std::optional<Index> Find(Index map, std::string_view key) const;

 private:
  // A scalar's text is texts_[first, first + size); a container's children
  // are children_[first, first + size).
  struct Node {
    Kind kind = Kind::kNull;
    uint32_t first = 0;
    uint32_t size = 0;
  };

  std::vector<Node> nodes_;
  std::string texts_;
  std::vector<Index> children_;
  friend class YamlTreeBuilder;
};

}  // namespace quorl
