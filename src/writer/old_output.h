#pragma once

#include <filesystem>

// Removes a regular file or a symbolic link (the link itself, never its
// target) standing at `path`. Anything else is left whole; every outcome is
// silent.
void removeOldOutput(const std::filesystem::path& path);
