#include "runtime/numeric.h"

#include <chrono>

#include "base/utc_time.h"

namespace runtime {

std::string now_rfc3339() {
  return base::utc_text(std::chrono::system_clock::now(), base::UtcForm::Offset)
      .value_or("1970-01-01T00:00:00+00:00");
}

std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  return sat_i32(v >= 9.3e18    ? INT64_MAX
                 : v <= -9.3e18 ? INT64_MIN
                                : static_cast<std::int64_t>(std::round(v)));
}

std::uint32_t round_to_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  const double r = std::round(v);
  if (r >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(r);
}

}  // namespace runtime
