// A private X server for a test or a benchmark: Debian's Xvfb on a free
// display number it claims itself, with one 24-bit screen of the given size
// and key auto-repeat off, stopped with the object. Available() is false
// (and why() says why) when Xvfb is not installed or does not come up.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

class XvfbDisplay {
 public:
  XvfbDisplay(int width = 1600, int height = 1000);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool Available() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  // ":N", the value for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string why_;
};

}  // namespace test_support
