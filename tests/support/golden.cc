/*
 * Compares text with a file under the source tree's tests/golden folder, or rewrites that file
 * from the text, reporting problems as non-fatal gtest failures.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "browser/file_util.h"

namespace test_support {

bool MatchesGolden(const std::string& name, const std::string& actual) {
  const std::filesystem::path path = std::filesystem::path(OMBRIX_SOURCE_DIR) / "tests" / "golden" / name;
  const char* update = std::getenv("OMBRIX_UPDATE_GOLDEN");
  // An empty value counts as unset, but "0" still rewrites. In this mode nothing is compared, and
  // a failed write shows only as a test failure.
  if (update && *update) {
    EXPECT_TRUE(quorl::WriteFileAtomic(path, actual)) << path;
    return true;
  }
  const std::optional<std::string> expected = quorl::ReadFile(path);
  if (!expected) {
    ADD_FAILURE() << "no golden file " << path << "; run with OMBRIX_UPDATE_GOLDEN=1 to create it";
    return false;
  }
  EXPECT_EQ(*expected, actual) << "differs from " << path
                               << "; run with OMBRIX_UPDATE_GOLDEN=1 and review the diff if the change is meant";
  return *expected == actual;
}

}  // namespace test_support
