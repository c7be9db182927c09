#include "tools/builtins/wait.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include "json/json.h"

namespace tools::builtins {

ToolSchema WaitTool::schema() const {
  return {"wait", "等待指定毫秒数",
          Json{{"type", "object"},
               {"properties", {{"ms", {{"type", "number"}, {"description", "等待毫秒数"}}}}},
               {"required", {"ms"}}}};
}

ToolResult WaitTool::invoke(const ToolContext&, Json args) const {
  platform::Clock& clock = platform_.get().clock();
  Stopwatch watch(clock);
  const Json* v = member(args, "ms");
  if (v == nullptr) return ToolResult::fail("INVALID_ARGUMENT", watch.elapsed_ms());
  auto ms = pavro::json::from_value<std::uint64_t>(*v);
  if (!ms) return ToolResult::fail("INVALID_ARGUMENT", watch.elapsed_ms());
  // Nanoseconds of the request, saturating (a request beyond ~292 years waits that long).
  constexpr std::uint64_t kMaxMs =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
  const std::uint64_t capped = *ms > kMaxMs ? kMaxMs : *ms;
  if (capped > 0) clock.sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(capped)));
  return ToolResult::ok(Json{{"waited_ms", *ms}}, watch.elapsed_ms());
}

}  // namespace tools::builtins
