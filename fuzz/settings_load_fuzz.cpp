// Loading any settings file never crashes, never loses the user's file (an unusable one is kept
// beside it byte for byte), and is stable: loading what the first load left gives the same
// settings and changes nothing more.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/utf8.h"
#include "config/config_file.h"
#include "json/json.h"

namespace fs = std::filesystem;
using pavro::config::AppConfig;
using pavro::config::load_config;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "settings load: %s\n", what);
  std::abort();
}

const fs::path& folder() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "pavro-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("no temporary folder");
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = folder();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  const fs::path file = dir / "config.json";
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary);
    out << input;
  }

  const AppConfig first = load_config(file);

  bool kept = false;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("config.json.bad-", 0) != 0) continue;
    if (slurp(entry.path()) != input) fail("the kept copy differs from the user's file");
    kept = true;
  }
  const std::string after = slurp(file);
  if (!kept && after != input && !input.empty()) {
    // Only a readable file may be rewritten (migration or hotkey repair) without a copy.
    if (!base::is_valid_utf8(input) || !pavro::json::from_text<AppConfig>(input))
      fail("an unusable file was replaced");
  }

  const AppConfig second = load_config(file);
  if (!(second == first)) fail("a second load gives other settings");
  if (fs::exists(file) && slurp(file) != after) fail("a second load rewrote the file");
  return 0;
}
