#include "tools/builtins/wait.h"

#include <chrono>
#include <cstdint>

#include "json/json.h"

namespace tools::builtins {

ToolSchema WaitTool::schema() const {
  return {"wait", "等待指定毫秒数",
          Json{{"type", "object"},
               {"properties", {{"ms", {{"type", "number"}, {"description", "等待毫秒数"}}}}},
               {"required", {"ms"}}}};
}

ToolResult WaitTool::invoke(const ToolContext& ctx, Json args) const {
  platform::Clock& clock = platform_.get().clock();
  Stopwatch watch(clock);
  const Json* v = member(args, "ms");
  if (v == nullptr) return ToolResult::fail(std::string(kInvalidArgument), watch.elapsed_ms());
  auto ms = pavro::json::from_value<std::uint64_t>(*v);
  if (!ms) return ToolResult::fail(std::string(kInvalidArgument), watch.elapsed_ms());
  // One wait (a request beyond ~292 years waits that long), which only the caller's stop
  // ends early.
  if (*ms > 0 && !clock.sleep_for(platform::millis(*ms), ctx.stop))
    return ToolResult::fail(std::string(kCancelled), watch.elapsed_ms());
  return ToolResult::ok(Json{{"waited_ms", *ms}}, watch.elapsed_ms());
}

}  // namespace tools::builtins
