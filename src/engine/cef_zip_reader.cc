/*
 * Reads zip archives through minizip, with every byte pulled from a CefStreamReader by a table of
 * callbacks. Create opens the archive and returns a reader with no entry selected; a Move call
 * must select one before OpenFile, and ReadFile, Tell and Eof need that entry open. Moving,
 * reopening or closing first ends an entry still open. The callbacks and the reader share one
 * ZipStream, which must outlive the minizip handle.
 */
#include "engine/cef_zip_reader.h"
#include "platform/strings.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// minizip reads the archive through these. A short read must count as an
// error: minizip takes a read that merely ends as success (its "EOF" code
// is 0) and would go on with bytes it never got from a truncated archive.
struct ZipStream {
  // Not owned: the reader's stream_ holds the reference that keeps this pointer valid.
  CefStreamReader* stream;
  bool short_read = false;
};

// Hands the opaque pointer back as the file handle, so the other callbacks receive the ZipStream.
voidpf StreamOpen(voidpf opaque, const void* /*filename*/, int /*mode*/) { return opaque; }

uLong StreamRead(voidpf /*opaque*/, voidpf handle, void* buf, uLong size) {
  ZipStream* zip = static_cast<ZipStream*>(handle);
  // With an item size of 1 the result counts bytes, so it compares directly with size.
  const size_t read = zip->stream->Read(buf, 1, size);
  if (read < size) zip->short_read = true;
  return static_cast<uLong>(read);
}

uLong StreamWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T StreamTell(voidpf /*opaque*/, voidpf handle) {
  const int64_t position = static_cast<ZipStream*>(handle)->stream->Tell();
  return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long StreamSeek(voidpf /*opaque*/, voidpf handle, ZPOS64_T offset, int origin) {
  // A larger offset would turn negative in the signed cast below.
  if (offset > static_cast<ZPOS64_T>(INT64_MAX)) return -1;
  int whence;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: whence = SEEK_SET; break;
    case ZLIB_FILEFUNC_SEEK_CUR: whence = SEEK_CUR; break;
    case ZLIB_FILEFUNC_SEEK_END: whence = SEEK_END; break;
    default: return -1;
  }
  return static_cast<ZipStream*>(handle)->stream->Seek(static_cast<int64_t>(offset), whence) == 0 ? 0 : -1;
}

// Nothing to close here: the stream's lifetime is governed by references, not by minizip.
int StreamClose(voidpf, voidpf) { return 0; }

// Asked right after a read came up short; the flag is then cleared so one
// short read fails one step.
int StreamError(voidpf, voidpf handle) {
  ZipStream* zip = static_cast<ZipStream*>(handle);
  const bool failed = zip->short_read;
  zip->short_read = false;
  return failed ? 1 : 0;
}

bool SameName(const std::string& a, const std::string& b, bool case_sensitive) {
  if (case_sensitive) return a == b;
  return platform::EqualsIgnoreCaseAscii(a, b);
}

class ZipReader : public CefZipReader {
 public:
  ZipReader(CefRefPtr<CefStreamReader> stream, std::unique_ptr<ZipStream> io, unzFile zip)
      : stream_(stream), io_(std::move(io)), zip_(zip) {}
  ~ZipReader() override { Close(); }

  bool MoveToFirstFile() override {
    if (!zip_) return false;
    CloseOpenEntry();
    unz_global_info64 global;
    // An archive with zero entries is valid but leaves nothing to select.
    if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK || global.number_entry == 0) return Forget();
    return unzGoToFirstFile(zip_) == UNZ_OK ? ReadEntryInfo() : Forget();
  }

  bool MoveToNextFile() override {
    // Running past the last entry clears has_entry_, so further calls fail until MoveToFirstFile
    // starts again.
    if (!zip_ || !has_entry_) return false;
    CloseOpenEntry();
    return unzGoToNextFile(zip_) == UNZ_OK ? ReadEntryInfo() : Forget();
  }

  bool MoveToFile(const CefString& file_name, bool case_sensitive) override {
    // Walked here rather than by minizip so the comparison sees the same
    // names GetFileName reports.
    const std::string wanted = file_name.ToString();
    // The search restarts at the first entry, so the earliest duplicate wins. A miss leaves no
    // entry selected, whatever was current before.
    for (bool ok = MoveToFirstFile(); ok; ok = MoveToNextFile()) {
      if (SameName(name_, wanted, case_sensitive)) return true;
    }
    return false;
  }

  bool Close() override {
    if (!zip_) return false;
    CloseOpenEntry();
    // unzClose still calls back through io_, so io_ and stream_ are released only after it.
    unzClose(zip_);
    zip_ = nullptr;
    io_.reset();
    stream_ = nullptr;
    Forget();
    return true;
  }

  CefString GetFileName() override { return has_entry_ ? name_ : std::string(); }
  int64_t GetFileSize() override { return has_entry_ ? size_ : -1; }

  bool OpenFile(const CefString& password) override {
    if (!zip_ || !has_entry_) return false;
    CloseOpenEntry();
    const std::string secret = password.ToString();
    // An empty password goes in as null, which tells minizip that there is none.
    if (unzOpenCurrentFilePassword(zip_, secret.empty() ? nullptr : secret.c_str()) != UNZ_OK) return false;
    entry_open_ = true;
    return true;
  }

  bool CloseFile() override {
    if (!zip_ || !entry_open_) return false;
    entry_open_ = false;
    // minizip checks the CRC here once the entry has been read to its end, so false can mean
    // corrupt data.
    return unzCloseCurrentFile(zip_) == UNZ_OK;
  }

  int ReadFile(void* buffer, size_t buffer_size) override {
    if (!zip_ || !entry_open_ || !buffer) return -1;
    // The count comes back as an int, so a 3 GiB request is cut to 2147483647 bytes and the caller
    // must read again. Zero means the end of the entry, or an empty buffer.
    const unsigned length = static_cast<unsigned>(std::min<size_t>(buffer_size, INT_MAX));
    const int read = unzReadCurrentFile(zip_, buffer, length);
    return read < 0 ? -1 : read;
  }

  int64_t Tell() override {
    // Counts uncompressed bytes delivered from this entry, not a position in the archive.
    if (!zip_ || !entry_open_) return -1;
    return static_cast<int64_t>(unztell64(zip_));
  }

  bool Eof() override { return zip_ && entry_open_ && unzeof(zip_) == 1; }

 private:
  bool ReadEntryInfo() {
    unz_file_info64 info;
    // minizip adds no terminator when a name fills the length it is given; the extra byte and the
    // bounded strnlen cover a 65535-byte name.
    name_buffer_.assign(kMaxNameLength + 1, '\0');
    if (unzGetCurrentFileInfo64(zip_, &info, name_buffer_.data(), kMaxNameLength, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      return Forget();
    }
    name_.assign(name_buffer_.data(), strnlen(name_buffer_.data(), kMaxNameLength));
    // A size beyond int64_t is reported as -1, the same as having no entry.
    size_ = info.uncompressed_size > static_cast<ZPOS64_T>(INT64_MAX) ? -1
                                                                       : static_cast<int64_t>(info.uncompressed_size);
    has_entry_ = true;
    return true;
  }

  // Returns false so that a failing move can clear the selection and report failure in one
  // statement.
  bool Forget() {
    has_entry_ = false;
    name_.clear();
    size_ = -1;
    return false;
  }

  void CloseOpenEntry() {
    if (entry_open_) {
      unzCloseCurrentFile(zip_);
      entry_open_ = false;
    }
  }

  static constexpr size_t kMaxNameLength = 65535;  // the format's 16-bit length field

  CefRefPtr<CefStreamReader> stream_;
  std::unique_ptr<ZipStream> io_;  // minizip's handle; outlives zip_
  unzFile zip_;
  std::vector<char> name_buffer_;
  bool has_entry_ = false;
  bool entry_open_ = false;
  std::string name_;
  int64_t size_ = -1;
  IMPLEMENT_REFCOUNTING(ZipReader);
};

}  // namespace

CefRefPtr<CefZipReader> CefZipReader::Create(CefRefPtr<CefStreamReader> stream) {
  if (!stream) return nullptr;
  zlib_filefunc64_def functions;
  functions.zopen64_file = StreamOpen;
  functions.zread_file = StreamRead;
  functions.zwrite_file = StreamWrite;
  functions.ztell64_file = StreamTell;
  functions.zseek64_file = StreamSeek;
  functions.zclose_file = StreamClose;
  functions.zerror_file = StreamError;
  auto io = std::make_unique<ZipStream>(ZipStream{stream.get()});
  // Moving the unique_ptr into the reader later leaves the object at this address, so minizip's
  // pointer stays valid.
  functions.opaque = io.get();
  // StreamOpen ignores the name; minizip copies the function table, so a local one is enough.
  unzFile zip = unzOpen2_64("stream", &functions);
  if (!zip) return nullptr;
  return new ZipReader(stream, std::move(io), zip);
}
