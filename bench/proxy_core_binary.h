// Where the proxy benchmarks find the proxy-core tool: the one this build
// made (tools/proxy-core/proxy-core in the build tree), unless
// QUORL_PROXY_CORE_BIN names another for the benchmarks that run the tool
// themselves.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace ombrix_bench {

inline std::filesystem::path BuiltProxyCore() {
  return std::filesystem::path(OMBRIX_BENCH_BINARY_DIR) / "tools" / "proxy-core" / "proxy-core";
}

inline std::filesystem::path ProxyCoreBinary() {
  if (const char* env = std::getenv("QUORL_PROXY_CORE_BIN"); env && *env) return env;
  return BuiltProxyCore();
}

}  // namespace ombrix_bench
