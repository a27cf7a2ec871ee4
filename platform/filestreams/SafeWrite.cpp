#include "platform/filestreams/SafeWrite.h"

#include "platform/classlib/SysUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void SafeWriteFile(const std::filesystem::path& target,
                   const std::function<void(const std::filesystem::path& temporary)>& writer)
{
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    // The temporary keeps the target's extension: some writers pick their format from it.
    std::string ext = target.extension().string();
    std::string name = (dir / ("." + target.stem().string() + "-XXXXXX" + ext)).string();
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    int fd = ::mkstemps(buf.data(), int(ext.size()));
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + target.string() + "\". " + std::strerror(errno));
    std::filesystem::path temp(buf.data());
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    ::close(fd);
    try {
        writer(temp);
        int out = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (out >= 0) {
            int rc = ::fsync(out);
            ::close(out);
            if (rc != 0 && errno != EINVAL)
                throw EWriteError("Stream write error: " + std::string(std::strerror(errno)));
        }
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw EFCreateError("Cannot create file \"" + target.string() + "\". " + std::strerror(errno));
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        throw;
    }
}
