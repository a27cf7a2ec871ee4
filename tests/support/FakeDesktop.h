// A private desktop for the tests: environment variables set for the test's lifetime, desktop
// entries in private XDG data folders, and a program that records the arguments it was started with.
#pragma once

#include "support/Files.h"

#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testfiles {

// Sets environment variables; the old values come back when it goes.
class ScopedEnv {
public:
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_)
            value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

inline void WriteExecutable(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// Data folders data1 (the first in $XDG_DATA_DIRS) and data2, a config home of its own, and the
// program bin/qn-record-args, which writes its arguments, each ended by a NUL, to args.bin.
struct FakeDesktop {
    TempDir tmp{"desktop"};
    ScopedEnv env;
    std::filesystem::path data1 = tmp.dir / "data1", data2 = tmp.dir / "data2", config = tmp.dir / "config",
                          bin = tmp.dir / "bin", log = tmp.dir / "args.bin";
    std::filesystem::path recorder = bin / "qn-record-args";

    FakeDesktop()
    {
        for (const auto& d : {data1 / "applications", data2 / "applications", config, bin})
            std::filesystem::create_directories(d);
        env.Set("XDG_DATA_DIRS", data1.string() + ":" + data2.string());
        // The system's MIME database, without the system's applications.
        std::error_code ec;
        std::filesystem::create_directory_symlink("/usr/share/mime", data2 / "mime", ec);
        env.Set("XDG_CONFIG_DIRS", (tmp.dir / "etc").string());
        env.Set("LORVANTICA_HOME", config.string());
        env.Set("XDG_CURRENT_DESKTOP", "QNTest");
        WriteExecutable(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + log.string() +
                                      ".part'\nmv '" + log.string() + ".part' '" + log.string() + "'\n");
    }
    void Entry(const std::filesystem::path& dataDir, const std::string& relative, const std::string& body)
    {
        const std::filesystem::path f = dataDir / "applications" / relative;
        std::filesystem::create_directories(f.parent_path());
        std::ofstream(f) << "# a desktop entry\n[Desktop Entry]\nType=Application\n" << body << "\n[Desktop Action x]\nExec=nothing\n";
    }
    // The arguments the recorder got, once it has written them (empty after 10 s).
    std::vector<std::string> RecordedArguments()
    {
        for (int i = 0; i < 1000 && !std::filesystem::exists(log); ++i)
            QThread::msleep(10);
        std::ifstream in(log, std::ios::binary);
        std::vector<std::string> args;
        for (std::string a; std::getline(in, a, '\0');)
            args.push_back(a);
        return args;
    }
};

} // namespace testfiles
