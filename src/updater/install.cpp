#include "updater/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/fd.h"

namespace updater {

std::expected<std::filesystem::path, std::string> write_private_package(
    const std::filesystem::path& temp_dir, std::span<const std::uint8_t> bytes) {
  std::string pattern = (temp_dir / (std::string(kPackageFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::strerror(errno));
  const std::filesystem::path folder = pattern;
  const std::filesystem::path file = folder / kPackageFileName;
  const auto give_up = [&](int err) {
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  };
  base::UniqueFd fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return give_up(errno);
  if (auto written = base::write_all(fd.get(), bytes.data(), bytes.size()); !written) {
    return give_up(written.error());
  }
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (const int err = fd.close(); err != 0) return give_up(err);
  return file;
}

}  // namespace updater
