// What a file operation fails with, in the platform's own numbers, as the
// messages "Error code is :N" show them.
#pragma once

#ifdef _WIN32
#include <winerror.h>
#else
#include <cerrno>
#endif

namespace morvil::testing {

#ifdef _WIN32
inline constexpr int kFolderError = ERROR_ACCESS_DENIED;          // the path is a folder
inline constexpr int kMissingFolderError = ERROR_PATH_NOT_FOUND;  // its folder is not there
inline constexpr int kNotAFolderError = ERROR_PATH_NOT_FOUND;     // a file stands for the folder
inline constexpr int kReadOnlyError = ERROR_ACCESS_DENIED;
#else
inline constexpr int kFolderError = EISDIR;
inline constexpr int kMissingFolderError = ENOENT;
inline constexpr int kNotAFolderError = ENOTDIR;
inline constexpr int kReadOnlyError = EACCES;
#endif

}  // namespace morvil::testing
