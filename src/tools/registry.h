// The map from tool name to tool object, and dispatch by name with latency measurement.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/types.h"

namespace tools {

class ToolRegistry {
 public:
  // `platform` supplies the clock that dispatch measures calls with.
  explicit ToolRegistry(PlatformRef platform = {}) : platform_(std::move(platform)) {}

  // Stores the tool under its name; a tool already stored under that name is replaced
  // (and destroyed).
  void register_tool(std::unique_ptr<Tool> tool);

  // Runs the tool named exactly `name`: its result with `latency_ms` raised to the
  // elapsed milliseconds of the call when the tool reported fewer. A name not registered
  // answers the error text "tool '<name>' not found" (and `args` is dropped).
  std::expected<ToolResult, std::string> dispatch(std::string_view name, const ToolContext& ctx,
                                                  Json args) const;

  const Tool* find(std::string_view name) const;
  // The registered names, sorted.
  std::vector<std::string> names() const;
  std::size_t size() const { return tools_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  PlatformRef platform_;
  std::unordered_map<std::string, std::unique_ptr<Tool>, Hash, std::equal_to<>> tools_;
};

}  // namespace tools
