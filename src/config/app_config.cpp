#include "config/app_config.h"

namespace pavro::config {

AppConfig AppConfig::defaults() {
  AppConfig c;
  c.behavior.max_duration_ms = 10000;
  c.preference.language = default_language_pref();
  return c;
}

}  // namespace pavro::config
