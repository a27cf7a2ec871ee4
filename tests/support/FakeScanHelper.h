// Stand-ins for the scanner helper: shell scripts that write chosen bytes of its protocol and then
// hang, die or leave, so the tests can show what the program does with a helper gone wrong.
#pragma once

#include "support/Files.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace fakescan {

// The helper the scanner code runs, for one test.
struct HelperOverride {
    std::string before;
    bool had;
    explicit HelperOverride(const std::string& path)
    {
        const char* b = std::getenv("QN_SCAN_HELPER");
        had = b != nullptr;
        before = b ? b : "";
        setenv("QN_SCAN_HELPER", path.c_str(), 1);
    }
    ~HelperOverride()
    {
        if (had)
            setenv("QN_SCAN_HELPER", before.c_str(), 1);
        else
            unsetenv("QN_SCAN_HELPER");
    }
    HelperOverride(const HelperOverride&) = delete;
    HelperOverride& operator=(const HelperOverride&) = delete;
};

inline std::string U32s(std::initializer_list<uint32_t> values)
{
    std::string s;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// One message: kind, little-endian length, payload.
inline std::string Message(char kind, const std::string& payload) { return kind + U32s({uint32_t(payload.size())}) + payload; }

// A helper that runs the shell's command first, writes the bytes, then runs the command then.
inline std::string FakeHelper(const std::filesystem::path& dir, const std::string& name, const std::string& bytes,
                              const std::string& then, const std::string& first = {})
{
    const std::filesystem::path reply = dir / (name + ".reply"), script = dir / (name + ".sh");
    testfiles::WriteAll(reply, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    std::ofstream(script) << "#!/bin/sh\n" << first << "\ncat '" << reply.string() << "'\n" << then << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

} // namespace fakescan
