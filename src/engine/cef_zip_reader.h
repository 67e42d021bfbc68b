// CefZipReader: walks the entries of a ZIP archive read through a
// CefStreamReader and reads their uncompressed bytes. Stored and deflated
// entries; ZIP64 archives too.
//
// Entry names are reported exactly as the archive writes them (up to a NUL,
// if one is embedded): the reader does not judge them, so a caller that
// extracts must refuse names that would leave its target folder (absolute
// names, "..", ":"). Sizes are the archive's own claims; a caller that
// writes to disk bounds what it reads.
//
// One reader is used by one thread at a time. A damaged archive is a failure
// value, never a crash: Create gives null when no central directory is
// found; OpenFile, ReadFile (-1) and CloseFile (false on a CRC mismatch)
// report damage inside an entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cef_base.h"
#include "engine/cef_stream.h"
#include "engine/cef_string.h"

class CefZipReader : public virtual CefBaseRefCounted {
 public:
  // Null when stream is null or holds no readable archive directory. The
  // reader keeps the stream. No entry is current until MoveToFirstFile.
  static CefRefPtr<CefZipReader> Create(CefRefPtr<CefStreamReader> stream);

  // Makes the first entry current; false for an archive without entries.
  virtual bool MoveToFirstFile() = 0;
  // Makes the next entry current; false after the last one (or on damage).
  virtual bool MoveToNextFile() = 0;
  // Makes the entry with that exact name current (ASCII case folded when
  // case_sensitive is false); false when there is none.
  virtual bool MoveToFile(const CefString& file_name, bool case_sensitive) = 0;
  // Closes the archive; every later call fails. true when it was open.
  virtual bool Close() = 0;

  // The current entry's name ("dir/" for a folder) and uncompressed size as
  // recorded; "" and -1 without a current entry.
  virtual CefString GetFileName() = 0;
  virtual int64_t GetFileSize() = 0;

  // Opens the current entry for reading; an empty password means none.
  virtual bool OpenFile(const CefString& password) = 0;
  // Closes the open entry; false when none was open or its CRC did not
  // match what was read.
  virtual bool CloseFile() = 0;
  // Reads up to buffer_size uncompressed bytes of the open entry: the count,
  // 0 at its end, -1 on damage or without an open entry.
  virtual int ReadFile(void* buffer, size_t buffer_size) = 0;
  // Uncompressed bytes read so far from the open entry; -1 without one.
  virtual int64_t Tell() = 0;
  // True when the open entry has been read to its end.
  virtual bool Eof() = 0;
};
