/*
 * Checks how JsonNumberAs turns a JSON value into an integer of a chosen type. The first test
 * parses each text once and reads that value as int, int64_t and uint16_t, so a row shows one
 * number against three ranges. The second builds its values in code, since JSON text cannot spell
 * NaN or infinity, and adds the form that takes a fallback.
 */
#include "platform/json_numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

namespace platform {
namespace {

using nlohmann::json;

TEST(JsonNumberAs, TruncatesAndSaturatesAtTheTypesLimits) {
  struct Row { const char* text; std::optional<int> as_int; std::optional<int64_t> as_int64; std::optional<uint16_t> as_u16; };
  const Row rows[] = {
      {"7", 7, 7, 7},
      {"7.9", 7, 7, 7},                                  // toward zero
      {"-7.9", -7, -7, 0},                               // unsigned types stop at zero
      {"-0.5", 0, 0, 0},
      {"65536", 65536, 65536, 65535},
      {"2147483647.9", INT_MAX, 2147483647, 65535},
      {"2147483648", INT_MAX, 2147483648LL, 65535},      // never wraps to a negative
      {"-2147483649", INT_MIN, -2147483649LL, 0},
      {"4294967297", INT_MAX, 4294967297LL, 65535},      // never keeps low bits
      {"18446744073709551615", INT_MAX, INT64_MAX, 65535},
      {"-9223372036854775808", INT_MIN, INT64_MIN, 0},
      {"9223372036854775807.0", INT_MAX, INT64_MAX, 65535},  // rounds to 2^63 as a double
      {"1e300", INT_MAX, INT64_MAX, 65535},
      {"-1e300", INT_MIN, INT64_MIN, 0},
      {"\"5\"", std::nullopt, std::nullopt, std::nullopt},  // no text-to-number conversion
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The parser picks the storage from the text: 7 is held as an integer, 7.9 as a double, so the
    // rows reach both kinds.
    const json value = json::parse(row.text);
    EXPECT_EQ(JsonNumberAs<int>(value), row.as_int);
    EXPECT_EQ(JsonNumberAs<int64_t>(value), row.as_int64);
    EXPECT_EQ(JsonNumberAs<uint16_t>(value), row.as_u16);
  }
}

TEST(JsonNumberAs, NonFiniteValuesAndFallbacks) {
  const json nan = std::numeric_limits<double>::quiet_NaN();
  const json inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(JsonNumberAs<int>(nan), std::nullopt);
  EXPECT_EQ(JsonNumberAs<int>(nan, 42), 42);
  // Infinity lies beyond a limit and saturates, so the fallback 42 goes unused; NaN is near no
  // limit and takes it.
  EXPECT_EQ(JsonNumberAs<int>(inf, 42), INT_MAX);
  EXPECT_EQ(JsonNumberAs<int64_t>(-inf.get<double>()), INT64_MIN);
  EXPECT_EQ(JsonNumberAs<int>(json("x"), -1), -1);
  // A plain cast would turn -1 into UINT64_MAX.
  EXPECT_EQ(JsonNumberAs<uint64_t>(json(-1)), 0u);
  EXPECT_EQ(JsonNumberAs<uint64_t>(json(UINT64_MAX)), UINT64_MAX);
}

}  // namespace
}  // namespace platform
