// Stream readers over memory and files: reads, seeks at and past the ends,
// end-of-stream, and the cases that give no reader.
#include "engine/cef_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

// Reads from the current position until a read gives 0, leaving the reader at its end. The
// five-byte buffer forces several reads: ten bytes arrive as 5, 5 and 0. An item size of 1 keeps a
// short last piece.
std::string ReadAll(CefStreamReader& reader) {
  std::string out;
  char buffer[5];
  size_t n;
  while ((n = reader.Read(buffer, 1, sizeof buffer)) > 0) out.append(buffer, n);
  return out;
}

TEST(CefStreamReaderTest, MemoryReaderKeepsItsOwnCopy) {
  std::string source = "0123456789";
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForData(source.data(), source.size());
  // Overwrites the source in place, with the same length, so a reader that had only kept the
  // pointer would now return "x" characters.
  source.assign(source.size(), 'x');
  EXPECT_FALSE(reader->MayBlock());
  EXPECT_FALSE(reader->Eof());
  EXPECT_EQ(ReadAll(*reader), "0123456789");
  EXPECT_TRUE(reader->Eof());
  EXPECT_EQ(reader->Tell(), 10);

  // Whole items only, like fread.
  ASSERT_EQ(reader->Seek(0, SEEK_SET), 0);
  char items[12];
  // Three items of four bytes need twelve, but ten are left: two items are read and the position
  // stops at 8, not at 10.
  EXPECT_EQ(reader->Read(items, 4, 3), 2u);
  EXPECT_EQ(reader->Tell(), 8);

  // Null with length 0 is a valid empty stream, at its end from the start; null with a length is
  // refused.
  CefRefPtr<CefStreamReader> empty = CefStreamReader::CreateForData(nullptr, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Eof());
  EXPECT_FALSE(CefStreamReader::CreateForData(nullptr, 3));
  EXPECT_FALSE(CefStreamReader::CreateForHandler(nullptr));
}

TEST(CefStreamReaderTest, MemorySeeksStayInsideTheData) {
  struct Row {
    int64_t start;
    int64_t offset;
    int whence;
    int64_t position;  // -1: refused, position unchanged
  };
  const Row rows[] = {
      {0, 4, SEEK_SET, 4},   {0, 10, SEEK_SET, 10},  {0, 11, SEEK_SET, -1}, {0, -1, SEEK_SET, -1},
      {4, 3, SEEK_CUR, 7},   {4, -4, SEEK_CUR, 0},   {4, -5, SEEK_CUR, -1}, {4, 7, SEEK_CUR, -1},
      {0, 0, SEEK_END, 10},  {0, -3, SEEK_END, 7},   {0, 1, SEEK_END, -1},  {0, -11, SEEK_END, -1},
      {0, INT64_MAX, SEEK_CUR, -1}, {5, INT64_MIN, SEEK_CUR, -1}, {0, 0, 42, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.start << " " << row.offset << " " << row.whence);
    CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForData("0123456789", 10);
    ASSERT_EQ(reader->Seek(row.start, SEEK_SET), 0);
    const int result = reader->Seek(row.offset, row.whence);
    EXPECT_EQ(result == 0, row.position >= 0);
    // A refused seek must leave the reader at the row's start, not at the nearest end.
    EXPECT_EQ(reader->Tell(), row.position >= 0 ? row.position : row.start);
  }
}

TEST(CefStreamReaderTest, FileReaderReadsRegularFilesOnly) {
  test_support::TempDir dir;
  const auto path = dir / "data.bin";
  // The length is given because the text holds a nul byte. The temporary stream closes at the end
  // of this statement, so the data is written out before the reader opens the file.
  std::ofstream(path, std::ios::binary) << std::string("abc\0def", 7);
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForFile(path.string());
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->MayBlock());
  EXPECT_EQ(ReadAll(*reader), std::string("abc\0def", 7));
  EXPECT_TRUE(reader->Eof());
  // Seeking back works after the end was reached: 7 - 3 is position 4, where "def" begins.
  ASSERT_EQ(reader->Seek(-3, SEEK_END), 0);
  EXPECT_EQ(reader->Tell(), 4);
  EXPECT_EQ(ReadAll(*reader), "def");

  EXPECT_FALSE(CefStreamReader::CreateForFile((dir / "missing").string()));
  EXPECT_FALSE(CefStreamReader::CreateForFile(dir.path().string()));  // a folder is no file
  EXPECT_FALSE(CefStreamReader::CreateForFile(""));
}

}  // namespace
