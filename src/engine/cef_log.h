// Logging with the source file and line: LOG(WARNING) << ...; LOG(ERROR) << ...
// Warnings and errors are written to stderr always; INFO and VERBOSE only when
// QUORL_DEBUG_VIEWS is set. Any thread; one line is written whole.
#pragma once

#include <sstream>

namespace cef_log {

enum Severity { kVerbose = -1, kInfo = 0, kWarning = 1, kError = 2, kFatal = 3 };

bool IsOn(Severity severity);

class Message {
 public:
  Message(const char* file, int line, Severity severity);
  ~Message();
  std::ostream& stream() { return stream_; }

 private:
  Severity severity_;
  std::ostringstream stream_;
};

// Swallows a stream expression when the severity is off.
struct Voidify {
  void operator&(std::ostream&) {}
};

}  // namespace cef_log

#define LOG_SEVERITY_VERBOSE cef_log::kVerbose
#define LOG_SEVERITY_INFO cef_log::kInfo
#define LOG_SEVERITY_WARNING cef_log::kWarning
#define LOG_SEVERITY_ERROR cef_log::kError
#define LOG_SEVERITY_FATAL cef_log::kFatal

#define LOG(severity)                                  \
  !cef_log::IsOn(LOG_SEVERITY_##severity)              \
      ? (void)0                                        \
      : cef_log::Voidify() &                           \
            cef_log::Message(__FILE__, __LINE__, LOG_SEVERITY_##severity).stream()

#define DCHECK(condition)                                                      \
  (condition) ? (void)0                                                        \
              : cef_log::Voidify() &                                           \
                    cef_log::Message(__FILE__, __LINE__, cef_log::kFatal).stream() \
                        << "Check failed: " #condition ". "
