// Atomic saving: the one way the program replaces a file.
#pragma once

#include <filesystem>
#include <functional>

// Writes a file through a temporary file beside it, renamed over the target only when writer
// returned without an exception. The writer gets the temporary path. A symbolic link is followed:
// its target is replaced and the link stays. An existing file keeps its mode.
void SafeWriteFile(const std::filesystem::path& target,
                   const std::function<void(const std::filesystem::path& temporary)>& writer);
