#include "framework/app_info.h"

namespace framework {

std::string_view build_version() { return PAVRO_VERSION; }

}  // namespace framework
