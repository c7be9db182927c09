#include "base/utc_time.h"

namespace base {

bool append_utc_text(std::string& out, std::chrono::system_clock::time_point t, UtcForm form) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return false;
  const hh_mm_ss<nanoseconds> tod{ns - day};
  char buf[48];
  char* p = buf;
  auto put = [&](unsigned v, int width) {
    for (int k = width - 1; k >= 0; --k) {
      p[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  const bool compact = form == UtcForm::Compact;
  put(static_cast<unsigned>(y), 4);
  if (!compact) *p++ = '-';
  put(static_cast<unsigned>(ymd.month()), 2);
  if (!compact) *p++ = '-';
  put(static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  put(static_cast<unsigned>(tod.hours().count()), 2);
  if (!compact) *p++ = ':';
  put(static_cast<unsigned>(tod.minutes().count()), 2);
  if (!compact) *p++ = ':';
  put(static_cast<unsigned>(tod.seconds().count()), 2);
  auto frac = static_cast<unsigned>(tod.subseconds().count());
  if (frac != 0 && !compact) {
    *p++ = '.';
    int digits = 9;
    if (form == UtcForm::Zulu) {
      while (frac % 10 == 0) frac /= 10, --digits;
    } else {
      while (digits > 3 && frac % 1000 == 0) frac /= 1000, digits -= 3;
    }
    put(frac, digits);
  }
  if (form == UtcForm::Offset) {
    for (char c : std::string_view("+00:00")) *p++ = c;
  } else {
    *p++ = 'Z';
  }
  out.append(buf, p);
  return true;
}

std::optional<std::string> utc_text(std::chrono::system_clock::time_point t, UtcForm form) {
  std::string out;
  if (!append_utc_text(out, t, form)) return std::nullopt;
  return out;
}

std::string utc_date_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(t)};
  std::string out = std::to_string(static_cast<int>(ymd.year()));
  auto two = [&](unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
  };
  out.push_back('-');
  two(static_cast<unsigned>(ymd.month()));
  out.push_back('-');
  two(static_cast<unsigned>(ymd.day()));
  return out;
}

}  // namespace base
