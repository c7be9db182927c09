#include "tools/builtins/click.h"

#include "base/text.h"

namespace tools::builtins {

using click_engine::ClickButton;
using click_engine::ClickError;

std::string click_error_code(const ClickError& error) {
  switch (error.kind()) {
    case ClickError::Kind::InvalidParams:
      return std::string(kInvalidParams);
    case ClickError::Kind::PermissionDenied: {
      std::string_view detail = base::trim_unicode_space(error.detail());
      return detail.empty() ? "PERMISSION_DENIED" : std::string(detail);
    }
    case ClickError::Kind::PlatformError:
      return std::string(kPlatformError);
    case ClickError::Kind::UnsupportedPlatform:
      return "UNSUPPORTED_PLATFORM";
    case ClickError::Kind::AlreadyStopped:
      return "ALREADY_STOPPED";
    case ClickError::Kind::ThreadJoinFailed:
      return "THREAD_JOIN_FAILED";
  }
  return std::string(kPlatformError);
}

ToolSchema ClickTool::schema() const {
  Json window = {{"type", "object"},
                 {"description", "窗口信息"},
                 {"properties",
                  {{"hwnd", {{"type", "number"}, {"description", "窗口句柄"}}},
                   {"pid", {{"type", "number"}, {"description", "进程ID"}}},
                   {"exe", {{"type", "string"}, {"description", "进程可执行名"}}},
                   {"class", {{"type", "string"}, {"description", "窗口类名"}}},
                   {"title", {{"type", "string"}, {"description", "窗口标题"}}}}},
                 {"required", Json::array()}};
  return {"click", "执行窗口相对坐标点击",
          Json{{"type", "object"},
               {"properties",
                {{"window", std::move(window)},
                 {"x", {{"type", "number"}, {"description", "窗口相对X坐标"}}},
                 {"y", {{"type", "number"}, {"description", "窗口相对Y坐标"}}},
                 {"button",
                  {{"type", "string"},
                   {"description", "鼠标按钮"},
                   {"enum", {"left", "right", "middle"}},
                   {"default", "left"}}}}},
               {"required", {"window", "x", "y"}}}};
}

ToolResult ClickTool::invoke(const ToolContext& ctx, Json args) const {
  Stopwatch watch(platform_.get().clock());
  auto fail = [&](std::string_view code) {
    return ToolResult::fail(std::string(code), watch.elapsed_ms());
  };

  auto window = window_spec_from_args(args);
  if (!window) return fail(kMissingWindow);
  auto x = coordinate_argument(args, "x");
  if (!x) return coordinate_failure(x.error(), kMissingX, watch.elapsed_ms());
  auto y = coordinate_argument(args, "y");
  if (!y) return coordinate_failure(y.error(), kMissingY, watch.elapsed_ms());
  ClickButton button = ClickButton::Left;
  if (const Json* b = member(args, "button"); b != nullptr && b->is_string()) {
    if (*b == "right")
      button = ClickButton::Right;
    else if (*b == "middle")
      button = ClickButton::Middle;
  }
  args = nullptr;

  if (auto refused = check_window(*guard_, ctx, *window)) return fail(std::move(*refused));

  // The click library posts the press and the release as one unit: a failure posts neither,
  // so no button is ever left held.
  if (auto clicked = adapter_->click(*x, *y, button); !clicked) {
    // The one detail worth a message: which point is off every display.
    const ClickError& error = clicked.error();
    return ToolResult::refuse(
        click_error_code(error),
        error.kind() == ClickError::Kind::InvalidParams ? std::string(error.detail()) : "",
        watch.elapsed_ms());
  }

  return ToolResult::ok(
      Json{{"button", click_engine::name(button)}, {"status", "clicked"}, {"x", *x}, {"y", *y}},
      watch.elapsed_ms());
}

}  // namespace tools::builtins
