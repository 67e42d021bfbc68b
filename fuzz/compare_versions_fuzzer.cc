// Splits the input at newlines into three version texts and checks that the
// version order is a total preorder: results in {-1, 0, 1}, reflexive,
// antisymmetric and transitive, and blind to a leading "v" and "+build".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/update_manifest.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? text.find('\n', start) : std::string::npos;
    if (start <= text.size()) parts[i] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() + 1 : end + 1;
  }
  const std::string& a = parts[0];
  const std::string& b = parts[1];
  const std::string& c = parts[2];
  const int ab = quorl::CompareVersions(a, b);
  const int bc = quorl::CompareVersions(b, c);
  const int ac = quorl::CompareVersions(a, c);
  Require(ab >= -1 && ab <= 1);
  Require(quorl::CompareVersions(a, a) == 0);
  Require(quorl::CompareVersions(b, a) == -ab);
  if (ab <= 0 && bc <= 0) Require(ac <= 0);
  if (ab == 0 && bc == 0) Require(ac == 0);
  const std::string plain = quorl::NormalizeVersion(a);
  if (plain.empty() || (plain[0] != 'v' && plain[0] != 'V')) {
    Require(quorl::CompareVersions("v" + plain + "+meta", a) == 0);
  }
  return 0;
}
