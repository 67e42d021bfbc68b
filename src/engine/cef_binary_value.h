// CefBinaryValue: an immutable run of bytes held by reference count, as the
// base64 decoder hands them out. Any thread (the bytes never change).
//
// The engine's value types (CefValue and the dictionaries) carry binary
// members as this class; they include this header rather than declare it.
#pragma once

#include <cstddef>
#include <string>

#include "engine/cef_base.h"

class CefBinaryValue : public virtual CefBaseRefCounted {
 public:
  // A copy of the bytes; null when data is null or size is 0.
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t data_size);

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return true; }
  bool IsSame(CefRefPtr<CefBinaryValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) const { return that && that->bytes_ == bytes_; }
  CefRefPtr<CefBinaryValue> Copy() const { return Create(bytes_.data(), bytes_.size()); }

  const void* GetRawData() const { return bytes_.data(); }
  size_t GetSize() const { return bytes_.size(); }
  // Copies up to buffer_size bytes starting at data_offset; returns how many
  // were copied (0 when the offset is at or past the end).
  size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) const;

  // The bytes as a string, for code that keeps bodies in std::string.
  const std::string& bytes() const { return bytes_; }

 private:
  explicit CefBinaryValue(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string bytes_;
  IMPLEMENT_REFCOUNTING(CefBinaryValue);
};
