// A failed download's words, over real folders: the folder at fault is
// named, a Downloads folder that is a file is told apart from a folder that
// cannot be written, and a file kept elsewhere is pointed to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/download_failure.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorl::DownloadFailureText;

// Builds a real temporary folder with a Downloads folder, a plain file where a folder should be
// and a kept file, then walks a table of failures through DownloadFailureText. A row gives an
// error code, the target path and perhaps a kept path, and the answer must match the whole
// sentence. The words depend on both the code and the disk, so the folder and the files are made
// before the table is checked.
TEST(DownloadFailure, WordsNameTheCauseAndTheFolder) {
  test_support::TempDir dir;
  fs::create_directories(dir / "Downloads");
  std::ofstream(dir / "file-folder") << "a file where the Downloads folder should be";
  std::ofstream(dir / "kept.bin") << "bytes";
  const std::string downloads = (dir / "Downloads").string();
  const std::string fileFolder = (dir / "file-folder").string();
  struct Case {
    const char* what;
    std::string code;
    fs::path target;
    // An empty path means no kept file. Words point to a kept path only if it exists and differs
    // from the target: "kept.bin" is named in the first row, while "gone.bin", which is not
    // created here, is left out of the last.
    fs::path kept;
    std::string words;
  };
  // Downloads stays writable here, so the permission and space rows get their words from the code
  // alone. FILE_ACCESS_DENIED reads differently once a parent is a file: for
  // "file-folder/sub/a.bin" the blame falls on "file-folder", not on permissions.
  const Case cases[] = {
      {"a Downloads folder that is a file", "FILE_FAILED", dir / "file-folder" / "a.bin", dir / "kept.bin",
       "The Downloads folder \"" + fileFolder + "\" is a file, not a folder: rename or remove that file; the "
       "downloaded file is kept at \"" + (dir / "kept.bin").string() + "\""},
      {"a parent of it that is a file", "FILE_ACCESS_DENIED", dir / "file-folder" / "sub" / "a.bin", {},
       "\"" + fileFolder + "/sub\" cannot be made because \"" + fileFolder + "\" is a file, not a folder"},
      {"no space", "FILE_NO_SPACE", dir / "Downloads" / "a.bin", {},
       "No space left on the disk of \"" + downloads + "\": free some space and download it again"},
      {"permission denied", "FILE_ACCESS_DENIED", dir / "Downloads" / "a.bin", {},
       "Permission denied: \"" + downloads + "\" cannot be written to"},
      {"a name too long", "FILE_NAME_TOO_LONG", dir / "Downloads" / "a.bin", {},
       "The file name is too long for \"" + downloads + "\""},
      {"another file error", "FILE_FAILED", dir / "Downloads" / "a.bin", {},
       "The file could not be written to \"" + downloads + "\""},
      {"the network, whatever the folder", "NETWORK_FAILED", dir / "file-folder" / "a.bin", {},
       "The connection to the server was lost before the file was complete"},
      {"a kept path that is the target itself, or gone, is not pointed to", "FAILED", dir / "kept.bin",
       dir / "kept.bin", "The download stopped before the file was complete"},
      {"", "FILE_FAILED", dir / "Downloads" / "a.bin", dir / "gone.bin",
       "The file could not be written to \"" + downloads + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DownloadFailureText(c.code, c.target, c.kept), c.words);
  }
}

}  // namespace
