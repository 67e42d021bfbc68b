// Reads any bytes as workspace.json with both readers (which must agree),
// builds the model and checks every invariant, checks that the written text
// is the library's own layout and that reading it back is a fixed point, then
// drives a sequence of edits chosen from the input and checks the invariants
// after each one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/json_util.h"
#include "browser/workspace_invariants.h"
#include "browser/workspace_model.h"
#include "browser/workspace_store.h"

namespace {

using quorl::Workspace;

// Aborting makes the fuzzer keep the input. The text is printed as a C string, so it is shown only
// up to its first null byte.
[[noreturn]] void Fail(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "workspace fuzzer: %s\n--- text ---\n%s\n", what.c_str(), text.c_str());
  std::abort();
}

// An empty string from the invariant finder means no violation; any other result becomes the
// message. `after` tells whether loading or an edit led to it.
void CheckModel(const Workspace& workspace, const char* after) {
  const std::string problem = quorl::FindWorkspaceInvariantViolation(workspace);
  if (!problem.empty()) Fail(std::string(after) + ": " + problem, quorl::WorkspaceToJson(workspace));
}

// Compares texts, not models: the written text must equal its own parsed tree dumped with an
// indent of two plus a final newline, and the model rebuilt from it must write the same bytes
// again. The workspace passed in is not changed.
void CheckFixedPoint(const Workspace& workspace) {
  const std::string text = quorl::WorkspaceToJson(workspace);
  const std::optional<quorl::json> tree = quorl::ParseJson(text);
  if (!tree || quorl::JsonDump(*tree, 2) + "\n" != text) Fail("writer differs from the library's layout", text);
  std::optional<quorl::WorkspaceDocument> read = quorl::WorkspaceFromJson(text);
  if (!read) Fail("written text does not read back", text);
  const Workspace again(std::move(*read));
  if (quorl::WorkspaceToJson(again) != text) Fail("round trip is not a fixed point", text);
}

// A small deterministic generator seeded from the input bytes.
class Chooser {
 public:
  explicit Chooser(std::string_view bytes) {
    state_ = 1469598103934665603ull;
    // Each byte is mixed in by xor and then a wrapping multiply, so both values and order count,
    // and the same input seeds the same sequence. Empty input keeps the constant.
    for (unsigned char c : bytes) state_ = (state_ ^ c) * 1099511628211ull;
  }
  // Each shift-and-xor step is reversible, so different states stay different and a nonzero state
  // never reaches zero.
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // With nothing to choose from, returns 0 without dividing by zero and without advancing the
  // generator.
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
  bool Coin() { return Next() & 1; }

  template <class T>
  std::string IdOf(const std::vector<T>& items) {
    // Mostly a real id, sometimes none or one that names nothing.
    const size_t pick = Below(items.size() + 2);
    // With three items the pick runs from 0 to 4: 0 to 2 are real ids, 3 gives the empty string
    // and 4 the unknown id. An empty list leaves only the last two.
    if (pick < items.size()) return items[pick].id;
    return pick == items.size() ? std::string() : std::string("nosuchid");
  }
  std::string Text() {
    static const char* const kTexts[] = {
        "",         "  ",        "Work",      "#a1B2c3",       "#12345",     "inherit",
        " direct ", "auto:sub:x", "i:house",  "https://a.test/", "ombrix://newtab/",
        "quorl://x", "a-much-longer-text-that-exceeds-every-limit-of-icons-and-proxy-rules-x",
    };
    return kTexts[Below(sizeof(kTexts) / sizeof(kTexts[0]))];
  }

 private:
  uint64_t state_;
};

// Gives SetActiveSpace ids of folders and tabs as well as spaces, so that ids of the wrong kind
// are tried too.
std::string AnyIdOf(Workspace& w, Chooser& c) {
  switch (c.Below(3)) {
    case 0: return c.IdOf(w.spaces);
    case 1: return c.IdOf(w.folders);
    default: return c.IdOf(w.tabs);
  }
}

// Below(26) gives 0 to 25: cases 0 to 24 call the editing methods and 25 falls to default, which
// runs the queries. A new edit can take case 25 if the bound rises to 27, so that default can
// still be drawn.
void RunOneEdit(Workspace& w, Chooser& c) {
  switch (c.Below(26)) {
    case 0: w.AddSpace(c.Text(), c.Text(), c.Text(), c.Text()); break;
    case 1: {
      quorl::SpaceUpdate update;
      if (c.Coin()) update.name = c.Text();
      if (c.Coin()) update.color = c.Text();
      if (c.Coin()) update.icon = c.Text();
      if (c.Coin()) update.proxy = c.Text();
      w.UpdateSpace(c.IdOf(w.spaces), update);
      break;
    }
    case 2: w.RemoveSpace(c.IdOf(w.spaces)); break;
    case 3: w.MoveSpace(c.IdOf(w.spaces), c.IdOf(w.spaces)); break;
    case 4: w.SetActiveSpace(AnyIdOf(w, c)); break;
    case 5:
      w.AddFolder(c.IdOf(w.spaces), c.Text(), c.Coin(), c.Text(), c.IdOf(w.folders), c.Text());
      break;
    case 6: w.SetFolderColor(c.IdOf(w.folders), c.Text()); break;
    case 7: w.SetFolderProxy(c.IdOf(w.folders), c.Text()); break;
    case 8: w.RenameFolder(c.IdOf(w.folders), c.Text()); break;
    case 9: w.SetFolderCollapsed(c.IdOf(w.folders), c.Coin()); break;
    case 10: w.RemoveFolder(c.IdOf(w.folders)); break;
    case 11: w.RemoveFolderTree(c.IdOf(w.folders)); break;
    case 12: {
      // The parent takes three forms: absent, empty, or an id, which may name no folder.
      std::optional<std::string> parent;
      if (c.Coin()) parent = c.IdOf(w.folders);
      w.MoveFolder(c.IdOf(w.folders), c.IdOf(w.spaces), c.IdOf(w.folders), parent);
      break;
    }
    case 13: w.AddTab(c.IdOf(w.spaces), c.Text(), c.IdOf(w.tabs), c.IdOf(w.folders)); break;
    case 14: w.RemoveTab(c.IdOf(w.tabs)); break;
    case 15: {
      const std::string text = c.Text();
      w.UpdateTab(c.IdOf(w.tabs), c.Coin() ? &text : nullptr, &text, nullptr);
      break;
    }
    case 16: w.SetTabPinned(c.IdOf(w.tabs), c.Coin()); break;
    case 17: w.MoveTab(c.IdOf(w.tabs), c.IdOf(w.folders), c.IdOf(w.tabs)); break;
    case 18: w.SetActiveTab(c.IdOf(w.tabs)); break;
    case 19: w.AddBookmark(c.Text(), c.Text(), c.Text(), static_cast<int64_t>(c.Next())); break;
    case 20: w.RemoveBookmark(c.IdOf(w.bookmarks)); break;
    case 21: w.RenameBookmark(c.IdOf(w.bookmarks), c.Text()); break;
    case 22: w.MoveBookmark(c.IdOf(w.bookmarks), c.IdOf(w.bookmarks)); break;
    case 23: {
      std::string folder = c.IdOf(w.folders);
      w.RememberClosedTab({c.IdOf(w.spaces), c.Text(), folder});
      break;
    }
    case 24: w.PopClosedTab(); break;
    default: {
      // Queries must hold up on whatever the edits left behind.
      const std::string tab = c.IdOf(w.tabs);
      const std::string next = w.NextTabAfterClose(tab);
      // An empty answer is accepted; any other must name a tab that exists now.
      if (!next.empty() && !w.FindTab(next)) Fail("next tab names no tab", "");
      w.CycleTabId(tab, static_cast<int>(c.Next()));
      const std::string folder = c.IdOf(w.folders);
      w.ResolveProxyRoute(c.IdOf(w.spaces), folder, c.Text());
      w.FoldersInOrder(c.IdOf(w.spaces));
      w.TabsInFolderTree(folder);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<quorl::WorkspaceDocument> document = quorl::WorkspaceFromJson(text);
  // Optionals are compared, so both readers rejecting the text counts as agreement. This has to
  // run before the document is moved into the workspace.
  if (document != quorl::WorkspaceFromJsonTree(text)) Fail("the two readers differ", std::string(text));
  // Rejected text goes on with a default workspace, and its bytes still seed the edits.
  Workspace workspace = document ? Workspace(std::move(*document)) : Workspace();
  CheckModel(workspace, "load");
  CheckFixedPoint(workspace);

  Chooser chooser(text);
  for (int step = 0; step < 48; ++step) {
    RunOneEdit(workspace, chooser);
    // Checking after each step catches a violation at the edit that caused it, before later edits
    // can hide it.
    CheckModel(workspace, "edit");
  }
  CheckFixedPoint(workspace);
  return 0;
}
