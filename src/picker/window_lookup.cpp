#include "picker/window_lookup.h"

#include <unistd.h>

#include <limits>
#include <string>
#include <string_view>

#include "base/text.h"
#include "screen/window_values.h"

namespace picker {

namespace wk = platform::window_keys;
using screen::to_i64;
using screen::to_string;

namespace {

enum class Verdict { take, skip, end };

std::int64_t own_pid() { return static_cast<std::int64_t>(::getpid()); }

// Common filters 1 to 4: the entry is a dictionary with a whole layer (else end), on layer 0,
// not flagged off screen, with an owner pid that `pid_ok` accepts (else skip).
template <class PidOk>
Verdict common_filters(const platform::Value& entry, PidOk pid_ok) {
  const auto* d = entry.as_dictionary();
  if (!d) return Verdict::end;
  const auto layer = to_i64(d->find(wk::layer));
  if (!layer) return Verdict::end;
  if (*layer != 0) return Verdict::skip;
  if (!pid_ok(to_i64(d->find(wk::owner_pid)))) return Verdict::skip;
  if (const auto* on = d->find(wk::is_onscreen)) {
    if (const bool* b = on->as_boolean(); b && !*b) return Verdict::skip;
  }
  return Verdict::take;
}

bool other_process(std::optional<std::int64_t> pid) { return pid && *pid > 0 && *pid != own_pid(); }

// Common filter 6: a whole window number below 2^32 (else end), not 0 (else skip).
Verdict window_number(const platform::Dictionary& d, std::uint32_t& out) {
  const auto n = to_i64(d.find(wk::number));
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return Verdict::end;
  if (*n == 0) return Verdict::skip;
  out = static_cast<std::uint32_t>(*n);
  return Verdict::take;
}

WindowGuardSpec describe(const platform::Dictionary& d, std::uint32_t number) {
  WindowGuardSpec w;
  w.hwnd = number;
  if (const auto pid = to_i64(d.find(wk::owner_pid));
      pid && *pid >= 0 && *pid <= std::numeric_limits<std::uint32_t>::max())
    w.pid = static_cast<std::uint32_t>(*pid);
  w.exe = to_string(d.find(wk::owner_name)).value_or("");
  if (auto title = to_string(d.find(wk::name)); title && !base::is_blank(*title))
    w.title = std::move(*title);
  w.cache_hwnd = w.hwnd;
  w.cache_pid = w.pid;
  return w;
}

// Bounds rules of the point lookup: usable bounds (else end) that contain the point (else skip).
Verdict contains(const platform::Dictionary& d, std::int32_t x, std::int32_t y) {
  const auto* bv = d.find(wk::bounds);
  const auto* b = bv ? bv->as_dictionary() : nullptr;
  if (!b) return Verdict::end;
  auto low32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  };
  const std::int32_t bx = low32(to_i64(b->find(wk::x)).value_or(0));
  const std::int32_t by = low32(to_i64(b->find(wk::y)).value_or(0));
  const std::int32_t bw = low32(to_i64(b->find(wk::width)).value_or(0));
  const auto height = to_i64(b->find(wk::height));
  if (!height) return Verdict::end;
  const std::int32_t bh = low32(*height);
  if (bw <= 0 || bh <= 0) return Verdict::end;
  const std::int32_t right = screen::saturating_add(bx, bw);
  const std::int32_t bottom = screen::saturating_add(by, bh);
  return (bx <= x && x < right && by <= y && y < bottom) ? Verdict::take : Verdict::skip;
}

}  // namespace

std::optional<WindowGuardSpec> window_guard_from_point(platform::Platform& p, std::int32_t x,
                                                       std::int32_t y) {
  auto list = p.windows().window_list(platform::WindowListOption::on_screen_only);
  if (!list) return std::nullopt;
  for (const auto& entry : *list) {
    Verdict v = common_filters(entry, other_process);
    if (v == Verdict::take) v = contains(*entry.as_dictionary(), x, y);
    std::uint32_t number = 0;
    if (v == Verdict::take) v = window_number(*entry.as_dictionary(), number);
    if (v == Verdict::end) return std::nullopt;
    if (v == Verdict::take) return describe(*entry.as_dictionary(), number);
  }
  return std::nullopt;
}

std::optional<WindowGuardSpec> window_guard_from_pid(platform::Platform& p, std::uint32_t pid) {
  if (pid == 0 || std::int64_t{pid} == own_pid()) return std::nullopt;
  auto list = p.windows().window_list(platform::WindowListOption::on_screen_only);
  if (!list) return std::nullopt;
  const auto wanted = std::int64_t{pid};
  for (const auto& entry : *list) {
    Verdict v =
        common_filters(entry, [&](std::optional<std::int64_t> owner) { return owner == wanted; });
    std::uint32_t number = 0;
    if (v == Verdict::take) v = window_number(*entry.as_dictionary(), number);
    if (v == Verdict::end) return std::nullopt;
    if (v == Verdict::take) {
      WindowGuardSpec w = describe(*entry.as_dictionary(), number);
      w.pid = pid;
      w.cache_pid = pid;
      return w;
    }
  }
  return std::nullopt;
}

std::optional<SpecMatch> match_window_for_spec(platform::Platform& p, const WindowGuardSpec& spec) {
  const std::optional<std::uint32_t> wanted_pid = spec.pid ? spec.pid : spec.cache_pid;
  const std::string_view wanted_owner = base::trim_unicode_space(spec.exe);
  std::optional<std::string_view> wanted_title;
  if (spec.title && !base::is_blank(*spec.title))
    wanted_title = base::trim_unicode_space(*spec.title);

  auto list = p.windows().window_list(platform::WindowListOption::on_screen_only);
  if (!list) return std::nullopt;

  std::optional<SpecMatch> best;
  for (const auto& entry : *list) {
    Verdict v = common_filters(entry, other_process);
    std::uint32_t number = 0;
    if (v == Verdict::take) v = window_number(*entry.as_dictionary(), number);
    if (v == Verdict::end) return std::nullopt;
    if (v == Verdict::skip) continue;

    WindowGuardSpec w = describe(*entry.as_dictionary(), number);
    const bool title_matches =
        wanted_title && w.title && base::trim_unicode_space(*w.title) == *wanted_title;
    if (!wanted_owner.empty()) {
      if (!base::ascii_iequal(base::trim_unicode_space(w.exe), wanted_owner)) continue;
    } else if (wanted_title) {
      if (!title_matches) continue;
    } else if (w.pid != wanted_pid) {
      continue;
    }
    int score = 0;
    if (wanted_pid && w.pid == wanted_pid) score += 100;
    if (!wanted_owner.empty()) score += 20;
    if (title_matches) score += 10;
    if (!best || score > best->score) best = SpecMatch{std::move(w), score};
  }
  if (!wanted_pid && wanted_owner.empty() && !wanted_title) return std::nullopt;
  return best;
}

std::optional<WindowGuardSpec> window_guard_from_spec(platform::Platform& p,
                                                      const WindowGuardSpec& spec) {
  auto m = match_window_for_spec(p, spec);
  if (!m) return std::nullopt;
  return std::move(m->window);
}

std::optional<WindowGuardSpec> window_guard_from_point(std::int32_t x, std::int32_t y) {
  return window_guard_from_point(platform::current(), x, y);
}
std::optional<WindowGuardSpec> window_guard_from_pid(std::uint32_t pid) {
  return window_guard_from_pid(platform::current(), pid);
}
std::optional<WindowGuardSpec> window_guard_from_spec(const WindowGuardSpec& spec) {
  return window_guard_from_spec(platform::current(), spec);
}

}  // namespace picker
