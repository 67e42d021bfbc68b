// Arbitrary bytes as a ZIP archive: the reader must walk, open, read and
// close whatever it accepts without crashing, and stop on its own.
#include <cstddef>
#include <cstdint>

#include "engine/cef_stream.h"
#include "engine/cef_zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CefRefPtr<CefZipReader> reader = CefZipReader::Create(CefStreamReader::CreateForData(data, size));
  if (!reader) return 0;
  char buffer[4096];
  int entries = 0;
  size_t total = 0;
  for (bool more = reader->MoveToFirstFile(); more && entries < 256; more = reader->MoveToNextFile(), ++entries) {
    reader->GetFileName();
    reader->GetFileSize();
    if (!reader->OpenFile("")) continue;
    int n;
    // Bounded: a tiny input may claim a huge entry.
    while (total < (4u << 20) && (n = reader->ReadFile(buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
    reader->Tell();
    reader->Eof();
    reader->CloseFile();
  }
  reader->MoveToFile("manifest.json", false);
  reader->Close();
  return 0;
}
