// A folder that this call made, under base, with the given permissions.
// A name that already exists is someone else's folder and is never reused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvil_test_support {

inline std::filesystem::path MakeFreshFolder(const std::filesystem::path& base,
                                             std::string_view prefix,
                                             std::filesystem::perms perms) {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t n = (std::uint64_t{entropy()} << 32) ^ entropy();
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%012llx",
                  static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFull));
    const std::filesystem::path folder = base / (std::string(prefix) + "-" + suffix);
    if (std::filesystem::create_directory(folder)) {
      std::filesystem::permissions(folder, perms, std::filesystem::perm_options::replace);
      return folder;
    }
  }
  throw std::runtime_error("no fresh temporary folder in " + base.string());
}

}  // namespace morvil_test_support
