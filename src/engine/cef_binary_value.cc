/*
 * Copies caller memory into reference-counted byte values, refusing null or empty input, and
 * copies ranges of them back out.
 */
#include "engine/cef_binary_value.h"

#include <algorithm>
#include <cstring>

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
  if (!data || data_size == 0) return nullptr;
  return new CefBinaryValue(std::string(static_cast<const char*>(data), data_size));
}

size_t CefBinaryValue::GetData(void* buffer, size_t buffer_size, size_t data_offset) const {
  if (!buffer || data_offset >= bytes_.size()) return 0;
  // The check above keeps this subtraction from wrapping: offset 7 of 10 bytes copies at most 3.
  const size_t n = std::min(buffer_size, bytes_.size() - data_offset);
  std::memcpy(buffer, bytes_.data() + data_offset, n);
  return n;
}
