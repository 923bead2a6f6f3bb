#pragma once

#include <filesystem>

namespace platform {

// The folder of the running executable (files kept "beside the executable" live there).
// Falls back to the current folder when the system cannot tell.
std::filesystem::path ExecutableDir();

// Replaces the folder ExecutableDir returns; tests point it at a scratch folder. An empty path
// restores the real one.
void SetExecutableDir(const std::filesystem::path& dir);

} // namespace platform
