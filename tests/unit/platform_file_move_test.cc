#include "platform/file_move.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "browser/file_util.h"
#include "platform/kept_copy.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using quorl::ReadFile;
using test_support::TempDir;

int RenameTakesNoFlags(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int RenameAcrossFileSystems(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
int LinksNotSupported(const char*, const char*) {
  errno = EPERM;
  return -1;
}

// Stands another file system's answers in for the length of a test.
class ScopedFileMoveCalls {
 public:
  explicit ScopedFileMoveCalls(FileMoveCalls calls) : old_(SetFileMoveCallsForTesting(calls)) {}
  ~ScopedFileMoveCalls() { SetFileMoveCallsForTesting(old_); }

 private:
  FileMoveCalls old_;
};

// On each kind of file system a move lands the bytes under the new name and
// takes the old one away, and a taken name is never written over.
TEST(MoveFileWithoutReplacing, LandsOnEveryFileSystemAndNeverReplaces) {
  struct Case {
    const char* what;
    FileMoveCalls calls;
  };
  const Case cases[] = {
      {"a local file system", {}},
      {"a rename that takes no flags (NFS, 9p)", {&RenameTakesNoFlags, nullptr}},
      {"no flags and no hard links", {&RenameTakesNoFlags, &LinksNotSupported}},
      {"another file system", {&RenameAcrossFileSystems, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::ofstream(dir / "staged") << "finished bytes";
    std::ofstream(dir / "taken") << "keep me";
    ScopedFileMoveCalls calls(c.calls);

    EXPECT_EQ(MoveFileWithoutReplacing(dir / "staged", dir / "taken"), EEXIST);
    EXPECT_EQ(*ReadFile(dir / "taken"), "keep me");
    EXPECT_EQ(*ReadFile(dir / "staged"), "finished bytes");

    EXPECT_EQ(MoveFileWithoutReplacing(dir / "staged", dir / "landed"), 0);
    EXPECT_EQ(*ReadFile(dir / "landed"), "finished bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "staged"));

    EXPECT_EQ(MoveFileWithoutReplacing(dir / "missing", dir / "other"), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
  }
}

// A bad store kept aside on a home folder whose file system takes no rename
// flags or no links (NFS, 9p) lands under its numbered names like on a local
// disk; before, such a store could not be moved aside and the session never
// saved again.
TEST(KeptCopy, LandsUnderNumberedNamesOnEveryFileSystem) {
  const std::pair<const char*, FileMoveCalls> cases[] = {
      {"a local file system", {}},
      {"a rename that takes no flags (NFS, 9p)", {&RenameTakesNoFlags, nullptr}},
      {"no flags and no hard links", {&RenameTakesNoFlags, &LinksNotSupported}},
  };
  for (const auto& [what, file_system] : cases) {
    SCOPED_TRACE(what);
    TempDir dir;
    ScopedFileMoveCalls calls(file_system);

    EXPECT_EQ(KeepCopyAside(dir.path(), "proxy", "corrupt", "first"), dir / "proxy.corrupt.json");
    EXPECT_EQ(KeepCopyAside(dir.path(), "proxy", "corrupt", "second"), dir / "proxy.corrupt-2.json");
    EXPECT_EQ(*ReadFile(dir / "proxy.corrupt.json"), "first");
    EXPECT_EQ(*ReadFile(dir / "proxy.corrupt-2.json"), "second");

    std::ofstream(dir / "proxy.json") << "unreadable store";
    EXPECT_EQ(MoveAside(dir / "proxy.json", "proxy", "unreadable"), dir / "proxy.unreadable.json");
    std::ofstream(dir / "proxy.json") << "again";
    EXPECT_EQ(MoveAside(dir / "proxy.json", "proxy", "unreadable"), dir / "proxy.unreadable-2.json");
    EXPECT_EQ(*ReadFile(dir / "proxy.unreadable.json"), "unreadable store");
    EXPECT_FALSE(std::filesystem::exists(dir / "proxy.json"));
    // Nothing but the kept copies: no staging file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
  }
}

}  // namespace
}  // namespace platform
