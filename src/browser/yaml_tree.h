// A YAML document as a small tree of maps, lists and scalars, read with
// libyaml's event parser. Subscriptions of ten thousand nodes are several
// megabytes of YAML, so the tree is one flat vector of nodes addressed by
// index: no allocation per scalar beyond its text, and an alias is the index
// of its anchored node (shared, never copied), so a document that names one
// map a million times stays as small as its text. Merge keys ("<<") are kept
// as ordinary members; readers decide what they mean.
//
// Only the first document of a stream is read. Text that is not YAML
// (a syntax error, nesting beyond kMaxYamlDepth, an alias to an unknown
// anchor) gives no tree. Invalid UTF-8 bytes are read as U+FFFD rather than
// failing the document. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

inline constexpr int kMaxYamlDepth = 256;

class YamlTree {
 public:
  enum class Kind : uint8_t { kNull, kScalar, kList, kMap };
  using Index = uint32_t;

  struct Node {
    Kind kind = Kind::kNull;
    std::string text;             // a scalar's value
    std::vector<Index> children;  // list items; map keys and values alternating
  };

  static std::optional<YamlTree> Parse(std::string_view text);

  Index root() const { return 0; }
  const Node& at(Index index) const { return nodes_[index]; }
  Kind kind(Index index) const { return nodes_[index].kind; }
  bool IsMap(Index index) const { return kind(index) == Kind::kMap; }
  bool IsList(Index index) const { return kind(index) == Kind::kList; }
  bool IsScalar(Index index) const { return kind(index) == Kind::kScalar; }
  // The value of the map member whose scalar key is `key` (the last one
  // when a key repeats), or no value.
  std::optional<Index> Find(Index map, std::string_view key) const;

 private:
  std::vector<Node> nodes_;
  friend class YamlTreeBuilder;
};

}  // namespace quorl
