#include "tools/registry.h"

#include <algorithm>

namespace tools {

void ToolRegistry::register_tool(std::unique_ptr<Tool> tool) {
  if (!tool) return;
  std::string name(tool->name());
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

const Tool* ToolRegistry::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second.get();
}

std::vector<std::string> ToolRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<ToolResult, std::string> ToolRegistry::dispatch(std::string_view name,
                                                              const ToolContext& ctx,
                                                              Json args) const {
  const Tool* tool = find(name);
  if (tool == nullptr) return std::unexpected("tool '" + std::string(name) + "' not found");
  Stopwatch watch(platform_.get().clock());
  ToolResult result = tool->invoke(ctx, std::move(args));
  result.latency_ms = std::max(result.latency_ms, watch.elapsed_ms());
  return result;
}

}  // namespace tools
