#include "recording/types.h"

#include <chrono>

#include "base/utc_time.h"

namespace recording {

std::string now_rfc3339() {
  return base::utc_text(std::chrono::system_clock::now(), base::UtcForm::Offset)
      .value_or("1970-01-01T00:00:00+00:00");
}

}  // namespace recording
