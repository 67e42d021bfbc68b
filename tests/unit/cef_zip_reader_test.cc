// The ZIP reader over real archives written to temporary files: nested
// folders, stored and deflated entries, damaged archives of every kind, and
// entry names that try to leave an extraction folder.
#include "engine/cef_zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using Entry = test_support::ZipEntry;
using test_support::MakeZip;

CefRefPtr<CefZipReader> ReaderFor(const std::string& bytes) {
  return CefZipReader::Create(CefStreamReader::CreateForData(bytes.data(), bytes.size()));
}

// Reads the open entry in small pieces; false when the reader reports damage.
bool ReadEntry(CefZipReader& reader, std::string* out) {
  char buffer[7];
  while (true) {
    const int n = reader.ReadFile(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

// Bytes that do not compress, so damage to them lands inside the data.
std::string Binary(size_t size) {
  std::string out(size, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = static_cast<char>(state >> 16);
  }
  return out;
}

const std::vector<Entry> kNested = {
    {"ext/", ""},
    {"ext/manifest.json", R"({"name":"x","version":"1"})"},
    {"ext/js/bg/worker.js", std::string(5000, 'w')},
    {"ext/icons/16.png", Binary(3000), false},
    {"ext/empty.txt", ""},
};

TEST(CefZipReaderTest, WalksNestedFoldersAndReadsEveryEntry) {
  test_support::TempDir dir;
  const std::string bytes = MakeZip(dir / "nested.zip", kNested);
  // The same archive through a memory stream and through a file stream.
  for (CefRefPtr<CefStreamReader> stream :
       {CefStreamReader::CreateForData(bytes.data(), bytes.size()),
        CefStreamReader::CreateForFile((dir / "nested.zip").string())}) {
    CefRefPtr<CefZipReader> reader = CefZipReader::Create(stream);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetFileName().ToString(), "");  // nothing current before the first move
    size_t index = 0;
    for (bool more = reader->MoveToFirstFile(); more; more = reader->MoveToNextFile(), ++index) {
      ASSERT_LT(index, kNested.size());
      const Entry& expected = kNested[index];
      SCOPED_TRACE(expected.name);
      EXPECT_EQ(reader->GetFileName().ToString(), expected.name);
      EXPECT_EQ(reader->GetFileSize(), static_cast<int64_t>(expected.content.size()));
      ASSERT_TRUE(reader->OpenFile(""));
      std::string content;
      EXPECT_TRUE(ReadEntry(*reader, &content));
      EXPECT_TRUE(content == expected.content);
      EXPECT_TRUE(reader->Eof());
      EXPECT_EQ(reader->Tell(), static_cast<int64_t>(expected.content.size()));
      EXPECT_TRUE(reader->CloseFile());
    }
    EXPECT_EQ(index, kNested.size());
    EXPECT_EQ(reader->GetFileName().ToString(), "");
    EXPECT_EQ(reader->GetFileSize(), -1);

    EXPECT_TRUE(reader->MoveToFile("ext/js/bg/worker.js", true));
    EXPECT_EQ(reader->GetFileSize(), 5000);
    EXPECT_FALSE(reader->MoveToFile("EXT/MANIFEST.JSON", true));
    EXPECT_TRUE(reader->MoveToFile("EXT/MANIFEST.JSON", false));
    EXPECT_EQ(reader->GetFileName().ToString(), "ext/manifest.json");
    EXPECT_FALSE(reader->MoveToFile("ext/missing", false));

    EXPECT_TRUE(reader->Close());
    EXPECT_FALSE(reader->Close());
    EXPECT_FALSE(reader->MoveToFirstFile());
    EXPECT_FALSE(reader->OpenFile(""));
    EXPECT_EQ(reader->ReadFile(nullptr, 0), -1);
  }
}

TEST(CefZipReaderTest, CallsOutOfOrderFailWithoutHarm) {
  test_support::TempDir dir;
  CefRefPtr<CefZipReader> reader = ReaderFor(MakeZip(dir / "a.zip", {{"a.txt", "abc"}}));
  ASSERT_TRUE(reader);
  char buffer[4];
  EXPECT_FALSE(reader->OpenFile(""));  // no current entry yet
  EXPECT_EQ(reader->ReadFile(buffer, sizeof buffer), -1);
  EXPECT_FALSE(reader->CloseFile());
  EXPECT_FALSE(reader->Eof());
  EXPECT_EQ(reader->Tell(), -1);
  ASSERT_TRUE(reader->MoveToFirstFile());
  ASSERT_TRUE(reader->OpenFile(""));
  EXPECT_FALSE(reader->MoveToNextFile());  // closes the open entry on the way
  EXPECT_EQ(reader->ReadFile(buffer, sizeof buffer), -1);
}

TEST(CefZipReaderTest, NamesThatLeaveTheFolderAreReportedAsWritten) {
  // Refusing them is the extractor's job; the reader must not hide or
  // rewrite them, or the extractor could not see what it refuses.
  const std::vector<Entry> hostile = {
      {"../evil.txt", "1"},
      {"/etc/absolute", "2"},
      {"C:evil", "3"},
      {"a/../../b", "4"},
      {"a\\..\\..\\c", "5"},
      {"a..b.js", "6"},
  };
  test_support::TempDir dir;
  CefRefPtr<CefZipReader> reader = ReaderFor(MakeZip(dir / "hostile.zip", hostile));
  ASSERT_TRUE(reader);
  std::vector<std::string> names;
  for (bool more = reader->MoveToFirstFile(); more; more = reader->MoveToNextFile()) {
    names.push_back(reader->GetFileName().ToString());
    ASSERT_TRUE(reader->OpenFile(""));
    std::string content;
    EXPECT_TRUE(ReadEntry(*reader, &content));
    EXPECT_TRUE(reader->CloseFile());
  }
  std::vector<std::string> expected;
  for (const Entry& entry : hostile) expected.push_back(entry.name);
  EXPECT_EQ(names, expected);
}

TEST(CefZipReaderTest, DamagedArchivesFailCleanly) {
  test_support::TempDir dir;
  const std::string good = MakeZip(dir / "good.zip", {{"one.txt", Binary(20000)}, {"two.txt", "second"}});

  // Not an archive at all.
  EXPECT_FALSE(CefZipReader::Create(nullptr));
  EXPECT_FALSE(ReaderFor(""));
  EXPECT_FALSE(ReaderFor("this is a text file, not a zip archive at all"));

  // Every cut-off prefix loses the directory at the end.
  for (size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(ReaderFor(good.substr(0, size)));
  }

  // Flipped bytes inside the compressed data of the first entry: the
  // directory is intact, so the damage shows while reading or at the CRC.
  std::string flipped = good;
  for (size_t i = 200; i < 260; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
  CefRefPtr<CefZipReader> reader = ReaderFor(flipped);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->MoveToFirstFile());
  ASSERT_TRUE(reader->OpenFile(""));
  std::string content;
  const bool read_ok = ReadEntry(*reader, &content);
  const bool crc_ok = reader->CloseFile();
  EXPECT_FALSE(read_ok && crc_ok);

  // A directory entry pointing past the end of the archive. The central
  // directory's first record starts with "PK\1\2"; its local-header offset
  // is the 4 bytes at +42.
  std::string pointed = good;
  const size_t central = pointed.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  pointed.replace(central + 42, 4, "\xff\xff\xff\x7f");
  reader = ReaderFor(pointed);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->MoveToFirstFile());
  EXPECT_FALSE(reader->OpenFile(""));

  // A directory that claims more entries than it holds: the walk ends
  // early, it does not run off the end.
  std::string counted = good;
  const size_t end = counted.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  counted.replace(end + 8, 4, "\x09\x00\x09\x00", 4);
  reader = ReaderFor(counted);
  if (reader) {
    int entries = 0;
    for (bool more = reader->MoveToFirstFile(); more && entries < 100; more = reader->MoveToNextFile()) ++entries;
    EXPECT_LE(entries, 2);
  }
}

TEST(CefZipReaderTest, ArchiveWithoutEntriesHasNothingToWalk) {
  test_support::TempDir dir;
  // minizip refuses an archive that is only its end record; either way a
  // caller finds no first entry.
  CefRefPtr<CefZipReader> reader = ReaderFor(MakeZip(dir / "empty.zip", {}));
  if (reader) {
    EXPECT_FALSE(reader->MoveToFirstFile());
    EXPECT_FALSE(reader->MoveToNextFile());
  }
}

}  // namespace
