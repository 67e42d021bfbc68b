/*
 * Builds each log line in a Message that the LOG macro creates as a temporary, and writes it to
 * stderr when that temporary is destroyed at the end of the statement.
 */
#include "engine/cef_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace cef_log {
namespace {

const char* SeverityName(Severity severity) {
  switch (severity) {
    case kVerbose: return "VERBOSE";
    case kInfo: return "INFO";
    case kWarning: return "WARNING";
    case kError: return "ERROR";
    case kFatal: return "FATAL";
  }
  return "?";
}

}  // namespace

bool IsOn(Severity severity) {
  if (severity >= kWarning) return true;
  // Read once, on the first INFO or VERBOSE check; an empty value counts as unset.
  static const bool verbose = [] {
    const char* v = std::getenv("QUORL_DEBUG_VIEWS");
    return v && *v;
  }();
  return verbose;
}

Message::Message(const char* file, int line, Severity severity) : severity_(severity) {
  const char* base = std::strrchr(file, '/');
  stream_ << "[" << SeverityName(severity) << ":" << (base ? base + 1 : file) << "(" << line << ")] ";
}

Message::~Message() {
  static std::mutex mutex;
  stream_ << "\n";
  const std::string text = stream_.str();
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  // After the flush, so the reason is out before the process ends.
  if (severity_ == kFatal) std::abort();
}

}  // namespace cef_log
