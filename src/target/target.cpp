#include "target/target.h"

namespace target {

Json window_guard_answer(const std::optional<WindowGuardSpec>& window) {
  if (!window) return Json(nullptr);
  return to_json_value(*window);
}

}  // namespace target
