// The program folder and three small file operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The per-user program folder ("$XDG_DATA_HOME/LorvanticaQN/", or "$LORVANTICA_HOME/LorvanticaQN/"),
// with its trailing "/". It is where the program writes its data files and finds plug-ins.
std::string ProgramFolder();
// The installed read-only data folder that seeds the program folder on first use.
std::filesystem::path InstalledDataFolder();

// The path with "/" appended unless it is empty or already ends with "/" or "\".
std::string AddTrailingBackslash(const std::string& path);
// Size in bytes; -1 when nothing of that name exists or it is a directory.
int64_t FileSizeOf(const std::string& fileName);
// Copies a file; an existing target is replaced only when overwrite is 1. True on success.
bool CopyFileTo(const std::string& source, const std::string& target, int overwrite);

// The running program's version as the program shows it: major "." minor release, so that
// version 6.7.3.0 gives "6.73".
std::string ProgramVersionText();
