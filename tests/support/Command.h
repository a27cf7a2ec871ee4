// The standard output of a shell command, for tests that check files with Debian's tools.
#pragma once

#include <cstdio>
#include <string>

namespace testfiles {

inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

} // namespace testfiles
