// Any text the strict record reader accepts as settings must write back to a text that reads
// as the same settings, in both the compact and the indented form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/app_config.h"
#include "json/json.h"

namespace json = pavro::json;
using pavro::config::AppConfig;

namespace {

void check_round_trip(const AppConfig& first, json::Style style) {
  const std::string text = json::to_text(first, style);
  auto again = json::from_text<AppConfig>(text);
  if (!again) {
    std::fprintf(stderr, "written settings do not read back: %s\n%s\n",
                 again.error().text().c_str(), text.c_str());
    std::abort();
  }
  if (!(*again == first)) {
    std::fprintf(stderr, "written settings read back different:\n%s\n", text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::from_text<AppConfig>(text);
  if (!parsed) return 0;
  check_round_trip(*parsed, json::Style::Compact);
  check_round_trip(*parsed, json::Style::Pretty);
  return 0;
}
