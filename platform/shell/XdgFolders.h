// The per-user roots of the settings file, the program folder and the thumbnail cache.
// LORVANTICA_HOME, when set, replaces all of them (tests point it at a temporary folder).
#pragma once

#include <filesystem>

std::filesystem::path XdgConfigHome();
std::filesystem::path XdgDataHome();
std::filesystem::path XdgCacheHome();
// "$XDG_CONFIG_HOME/QUENDRIX/LorvanticaQN.ini"
std::filesystem::path SettingsFilePath();
