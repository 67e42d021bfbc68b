// JSON numbers as C++ integers, with one rule for every reader of outside
// input: a floating value is truncated toward zero, and a value beyond the
// target type's range saturates at its nearest limit, so a damaged file or a
// hostile peer can never turn a huge count into a negative one (or the
// reverse). NaN and anything that is not a number give no value. Pure; any
// thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace platform {

template <typename Int>
std::optional<Int> JsonNumberAs(const nlohmann::json& value) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>, "an integer type");
  constexpr Int kMin = std::numeric_limits<Int>::min();
  constexpr Int kMax = std::numeric_limits<Int>::max();
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    return v > static_cast<uint64_t>(kMax) ? kMax : static_cast<Int>(v);
  }
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v < 0 && (std::is_unsigned_v<Int> || v < static_cast<int64_t>(kMin))) return kMin;
    if (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(kMax)) return kMax;
    return static_cast<Int>(v);
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    if (std::isnan(d)) return std::nullopt;
    // kMax + 1 is a power of two: exact as a double, and what a 64-bit kMax
    // rounds to anyway. Either way it is the first value out of range.
    if (d >= static_cast<double>(kMax) + 1.0) return kMax;
    if (d <= static_cast<double>(kMin)) return kMin;
    return static_cast<Int>(d);
  }
  return std::nullopt;
}

template <typename Int>
Int JsonNumberAs(const nlohmann::json& value, Int fallback) {
  return JsonNumberAs<Int>(value).value_or(fallback);
}

}  // namespace platform
