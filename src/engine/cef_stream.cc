/*
 * Implements the three sources behind CefStreamReader: a stdio file, an in-memory copy and a
 * caller's handler. The factory functions at the end check their input and return null rather than
 * a reader without a source, so the reader classes use their source without testing it. Each
 * reader guards its position with its own mutex; a Seek followed by a Read is still two separate
 * steps, so threads sharing a reader must order such pairs themselves.
 */
#include "engine/cef_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace {

class FileReader : public CefStreamReader {
 public:
  explicit FileReader(FILE* file) : file_(file) {}
  // The reader owns the file and closes it when the last reference goes.
  ~FileReader() override { std::fclose(file_); }

  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ptr || size == 0) return 0;
    return std::fread(ptr, size, n, file_);
  }
  int Seek(int64_t offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // May move past the end of the file, unlike BytesReader; a successful seek also clears the
    // end-of-file mark that Eof reports.
    return fseeko(file_, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
  }
  int64_t Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64_t>(ftello(file_));
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::feof(file_) ? 1 : 0;
  }
  bool MayBlock() override { return true; }

 private:
  std::mutex mutex_;
  FILE* const file_;
  IMPLEMENT_REFCOUNTING(FileReader);
};

class BytesReader : public CefStreamReader {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}

  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ptr || size == 0) return 0;
    // Seek and Read keep offset_ between 0 and the size, so this subtraction cannot wrap.
    const size_t available = bytes_.size() - static_cast<size_t>(offset_);
    // Dividing avoids the overflow that n * size could hit. With 10 bytes left, size 4 and n 3,
    // this gives 2 items: 8 bytes are copied and the last 2 stay unread.
    const size_t items = std::min(n, available / size);
    const size_t length = items * size;
    std::memcpy(ptr, bytes_.data() + offset_, length);
    offset_ += static_cast<int64_t>(length);
    return items;
  }
  int Seek(int64_t offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t size = static_cast<int64_t>(bytes_.size());
    int64_t base = 0;
    if (whence == SEEK_CUR) {
      base = offset_;
    } else if (whence == SEEK_END) {
      base = size;
    } else if (whence != SEEK_SET) {
      return -1;
    }
    // Checked before adding, so no offset can overflow the sum.
    if (offset < -base || offset > size - base) return -1;
    // With 10 bytes and the position at 4, SEEK_CUR accepts -4 to 6; 6 lands on 10, the end, which
    // is a valid position.
    offset_ = base + offset;
    return 0;
  }
  int64_t Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return offset_;
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return offset_ >= static_cast<int64_t>(bytes_.size()) ? 1 : 0;
  }
  bool MayBlock() override { return false; }

 private:
  std::mutex mutex_;
  const std::string bytes_;
  int64_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(BytesReader);
};

class HandlerReader : public CefStreamReader {
 public:
  explicit HandlerReader(CefRefPtr<CefReadHandler> handler) : handler_(handler) {}

  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handler runs with the lock held, so it must not call back into this reader from the same
    // thread.
    return handler_->Read(ptr, size, n);
  }
  int Seek(int64_t offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_->Seek(offset, whence);
  }
  int64_t Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_->Tell();
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_->Eof();
  }
  // Takes no lock, so it can be answered while another thread is waiting inside Read.
  bool MayBlock() override { return handler_->MayBlock(); }

 private:
  std::mutex mutex_;
  const CefRefPtr<CefReadHandler> handler_;
  IMPLEMENT_REFCOUNTING(HandlerReader);
};

}  // namespace

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString& file_name) {
  if (file_name.empty()) return nullptr;
  FILE* file = std::fopen(file_name.c_str(), "rbe");  // "e": close-on-exec
  if (!file) return nullptr;
  struct stat info;
  // Checks the open descriptor, not the path, so the answer is about the very file that will be
  // read. Opening a folder for reading can succeed, hence the test.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return new FileReader(file);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(const void* data, size_t size) {
  if (!data && size) return nullptr;
  return new BytesReader(size ? std::string(static_cast<const char*>(data), size) : std::string());
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(CefRefPtr<CefReadHandler> handler) {
  if (!handler) return nullptr;
  return new HandlerReader(handler);
}
