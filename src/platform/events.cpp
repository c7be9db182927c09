#include "platform/events.h"

namespace platform {

std::int64_t InputEvent::field(EventField f) const {
  switch (f) {
    case EventField::mouse_click_state:
      return click_state;
    case EventField::mouse_button_number:
      return button_number;
    case EventField::mouse_delta_x:
      return delta_x;
    case EventField::mouse_delta_y:
      return delta_y;
    case EventField::keyboard_autorepeat:
      return autorepeat;
    case EventField::keyboard_keycode:
      return keycode;
    case EventField::target_pid:
      return target_pid;
    case EventField::source_pid:
      return source_pid;
  }
  return 0;
}

}  // namespace platform
