/*
 * Builds an archive on disk through minizip, then returns the finished file's bytes.
 */
#include "support/zip_builder.h"

#include <minizip/zip.h>

#include <gtest/gtest.h>

#include "browser/file_util.h"

namespace test_support {

std::string MakeZip(const std::filesystem::path& scratch, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(scratch.c_str(), APPEND_STATUS_CREATE);
  // EXPECT and not ASSERT, whose bare return does not compile in a function that returns a string.
  EXPECT_NE(zip, nullptr);
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    entry.deflate ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    if (!entry.content.empty()) {
      EXPECT_EQ(zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())), ZIP_OK);
    }
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  // Closing writes the central directory, so the file is a complete archive only after this.
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  return quorl::ReadFile(scratch).value_or("");
}

}  // namespace test_support
