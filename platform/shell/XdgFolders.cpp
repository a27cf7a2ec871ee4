/*
 * Works out the per-user folders from the environment anew on each call and creates nothing; an
 * unset or empty variable counts as absent.
 */
#include "platform/shell/XdgFolders.h"

#include <cstdlib>

static std::filesystem::path root(const char* variable, const char* fallback)
{
    if (const char* home = std::getenv("LORVANTICA_HOME"); home && *home)
        return home;
    // A relative value is passed over: XDG_CACHE_HOME=cache ends at $HOME/.cache.
    if (const char* v = std::getenv(variable); v && *v && v[0] == '/')
        return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / fallback;
}

std::filesystem::path XdgConfigHome() { return root("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path XdgDataHome() { return root("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path XdgCacheHome() { return root("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path SettingsFilePath() { return XdgConfigHome() / "QUENDRIX" / "LorvanticaQN.ini"; }
