// CefStreamReader: a readable, seekable byte stream over a file, a copy of
// some bytes, or a CefReadHandler of the caller's. Resource handlers serve
// bodies from it and CefZipReader reads archives through it.
//
// Readers lock themselves, so one may be handed between threads; a reader is
// meant to be read by one consumer at a time. Seek origins are SEEK_SET,
// SEEK_CUR and SEEK_END from <cstdio>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/cef_base.h"
#include "engine/cef_string.h"

// The caller's own stream, wrapped by CefStreamReader::CreateForHandler.
// Same contract as CefStreamReader.
class CefReadHandler : public virtual CefBaseRefCounted {
 public:
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};

class CefStreamReader : public virtual CefBaseRefCounted {
 public:
  // Opens a regular file for reading; null when it cannot be opened or is
  // not a regular file (a folder, a device).
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& file_name);
  // A reader over a copy of the bytes (the caller's buffer may go at once).
  static CefRefPtr<CefStreamReader> CreateForData(const void* data, size_t size);
  // Null when handler is null.
  static CefRefPtr<CefStreamReader> CreateForHandler(CefRefPtr<CefReadHandler> handler);

  // Reads up to n items of size bytes like fread; returns the whole items read.
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  // 0 on success; non-zero (and the position unchanged) for a position before
  // the start, or past the end of in-memory data.
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  // Non-zero once the position is at the end (files: once a read met it).
  virtual int Eof() = 0;
  // True when reads may wait on disk or the network: not for memory.
  virtual bool MayBlock() = 0;
};
