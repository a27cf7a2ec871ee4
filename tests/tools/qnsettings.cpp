// qnsettings FILE: one process of the program's settings, driven line by line from standard input,
// so that tests can run several processes on one settings file. Fields are separated by tabs;
// every command answers one line on standard output.
//   get SECTION KEY DEFAULT     -> the value (or the default), as the program reads a text
//   set SECTION KEY VALUE       -> "ok"
//   del SECTION KEY             -> "ok"
//   erase SECTION               -> "ok" (the section and its subsections)
//   burst SECTION PREFIX N      -> "ok" after writing PREFIX0..PREFIX(N-1) = 0..N-1, one at a time
//   drop SECTION PREFIX N       -> "ok" after deleting PREFIX0..PREFIX(N-1), one at a time
// "ready" is printed once the store has read the file. A command that throws answers "error: ...".
#include "platform/classlib/Registry.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: qnsettings FILE\n";
        return 2;
    }
    TSettingsStore store(argv[1]);
    TRegIniFile settings("", &store);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            f.push_back(field);
        f.resize(4);
        try {
            if (f[0] == "get") {
                std::cout << settings.ReadString(f[1], f[2], f[3]) << std::endl;
                continue;
            }
            if (f[0] == "set")
                settings.WriteString(f[1], f[2], f[3]);
            else if (f[0] == "del")
                settings.DeleteKey(f[1], f[2]);
            else if (f[0] == "erase")
                settings.EraseSection(f[1]);
            else if (f[0] == "burst" || f[0] == "drop")
                for (int i = 0, n = std::stoi(f[3]); i < n; ++i) {
                    if (f[0] == "burst")
                        settings.WriteString(f[1], f[2] + std::to_string(i), std::to_string(i));
                    else
                        settings.DeleteKey(f[1], f[2] + std::to_string(i));
                }
            else {
                std::cout << "error: unknown command " << f[0] << std::endl;
                continue;
            }
            std::cout << "ok" << std::endl;
        } catch (const std::exception& e) {
            std::cout << "error: " << e.what() << std::endl;
        }
    }
    return 0;
}
