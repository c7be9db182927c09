// UTC time texts (RFC 3339 and the compact forms used in file names).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace base {

// The forms of a UTC time text. The log and the trace records want different RFC 3339
// spellings of the same instant on purpose; each caller names the one it writes.
enum class UtcForm {
  // 2025-03-07T08:15:30.51234Z: the fraction as nanoseconds without trailing zeros (none
  // when zero), then "Z". Log line timestamps.
  Zulu,
  // 2025-03-07T08:15:30.511987+00:00: the fraction in 3, 6 or 9 digits, the fewest that are
  // exact (none when zero), then "+00:00". Trace record times.
  Offset,
  // 20250307T081530Z: whole seconds, no separators. File name stamps.
  Compact,
};

// Appends the text of `t`; false (and `out` unchanged) when its year is outside 0000..9999.
bool append_utc_text(std::string& out, std::chrono::system_clock::time_point t, UtcForm form);
std::optional<std::string> utc_text(std::chrono::system_clock::time_point t, UtcForm form);

// The UTC date of `t` as YYYY-MM-DD.
std::string utc_date_text(std::chrono::system_clock::time_point t);

}  // namespace base
