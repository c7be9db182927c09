#include "picker/pick_commands.h"

#include "json/json.h"

namespace picker {
namespace {

// One optional boolean argument of the command's argument object.
std::expected<std::optional<bool>, std::string> bool_arg(const nlohmann::json& args,
                                                         std::string_view key,
                                                         std::string_view command) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  auto v = pavro::json::from_value<std::optional<bool>>(*it);
  if (!v)
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                           std::string(command) + "`: " + v.error().text());
  return *v;
}

}  // namespace

std::expected<nlohmann::json, std::string> pick_target_once(std::optional<bool>,
                                                            std::optional<bool>) {
  return std::unexpected(std::string(kPickUnsupported));
}

std::expected<nlohmann::json, std::string> pick_target_once_command(const nlohmann::json& args) {
  constexpr std::string_view command = "pick_target_once";
  auto window_anchored = bool_arg(args, "windowAnchored", command);
  if (!window_anchored) return std::unexpected(window_anchored.error());
  auto capture_snapshot = bool_arg(args, "captureSnapshot", command);
  if (!capture_snapshot) return std::unexpected(capture_snapshot.error());
  return pick_target_once(*window_anchored, *capture_snapshot);
}

nlohmann::json cancel_pick_target() { return nullptr; }

std::expected<nlohmann::json, std::string> cancel_pick_target_command(const nlohmann::json&) {
  return cancel_pick_target();
}

}  // namespace picker
