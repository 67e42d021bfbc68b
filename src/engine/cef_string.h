// CefString: the engine layer's string, UTF-8 inside. Converts freely to and
// from std::string and C strings, so program code can treat it as text.
#pragma once

#include <string>
#include <string_view>

class CefString {
 public:
  CefString() = default;
  CefString(const std::string& s) : s_(s) {}
  CefString(std::string&& s) : s_(std::move(s)) {}
  CefString(std::string_view s) : s_(s) {}
  CefString(const char* s) : s_(s ? s : "") {}

  const std::string& ToString() const { return s_; }
  operator std::string() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  bool empty() const { return s_.empty(); }
  size_t length() const { return s_.size(); }
  void clear() { s_.clear(); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.s_ == b.s_; }
  friend bool operator<(const CefString& a, const CefString& b) { return a.s_ < b.s_; }

 private:
  std::string s_;
};
