#include "platform/filestreams/SafeWrite.h"

#include "platform/classlib/SysUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Where a save really goes: a symbolic link is followed (a chain too, a dangling one included) so
// that the link stays a link and its target gets the new content.
std::filesystem::path followLinks(std::filesystem::path file)
{
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(file, ec))
            return file;
        std::filesystem::path next = std::filesystem::read_symlink(file, ec);
        if (ec)
            return file;
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    throw EFCreateError("Cannot create file \"" + file.string() + "\". " + std::strerror(ELOOP));
}

// Creates a new file "<dir>/.<stem>-XXXXXX<ext>" with the given mode; the process umask applies
// as to any new file, so it is never read or set here (setting it would race other threads).
std::pair<int, std::filesystem::path> createTemporary(const std::filesystem::path& target, mode_t mode)
{
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    // The temporary keeps the target's extension: some writers pick their format from it.
    const std::string ext = target.extension().string();
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tag;
        for (int i = 0; i < 6; ++i)
            tag += letters[random() % (sizeof letters - 1)];
        std::filesystem::path temp = dir / ("." + target.stem().string() + "-" + tag + ext);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return {fd, temp};
        if (errno != EEXIST)
            break;
    }
    throw EFCreateError("Cannot create file \"" + target.string() + "\". " + std::strerror(errno));
}

// A writer's error about the hidden temporary file names the file the user chose instead.
[[noreturn]] void rethrowNamingTarget(const Exception& e, const std::filesystem::path& temporary,
                                      const std::filesystem::path& link)
{
    std::string text = e.Message();
    const std::string hidden = temporary.string(), shown = link.string();
    for (size_t at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at + shown.size()))
        text.replace(at, hidden.size(), shown);
    if (text == e.Message())
        throw;
    if (dynamic_cast<const EFCreateError*>(&e))
        throw EFCreateError(text);
    if (dynamic_cast<const EFOpenError*>(&e))
        throw EFOpenError(text);
    if (dynamic_cast<const EWriteError*>(&e))
        throw EWriteError(text);
    if (dynamic_cast<const EStreamError*>(&e))
        throw EStreamError(text);
    if (dynamic_cast<const EInOutError*>(&e))
        throw EInOutError(text);
    throw Exception(text);
}

} // namespace

std::filesystem::path SaveDestination(const std::filesystem::path& target) { return followLinks(target); }

TTemporaryFile CreateTemporaryBeside(const std::filesystem::path& link)
{
    TTemporaryFile file;
    file.Target = followLinks(link);
    struct stat st;
    const bool exists = ::stat(file.Target.c_str(), &st) == 0;
    // A file the user may not write is not replaced behind its back through the folder.
    if (exists && ::access(file.Target.c_str(), W_OK) != 0)
        throw EFCreateError("Cannot create file \"" + link.string() + "\". " + std::strerror(errno));
    auto [fd, temp] = createTemporary(file.Target, exists ? (st.st_mode & 07777) : 0666);
    // The umask must not narrow the mode of a file that already had one.
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);
    ::close(fd);
    file.Temporary = temp;
    return file;
}

void CommitTemporary(const TTemporaryFile& file, const std::filesystem::path& link)
{
    int out = ::open(file.Temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
        int rc = ::fsync(out);
        ::close(out);
        if (rc != 0 && errno != EINVAL)
            throw EWriteError("Stream write error: " + std::string(std::strerror(errno)));
    }
    if (::rename(file.Temporary.c_str(), file.Target.c_str()) != 0)
        throw EFCreateError("Cannot create file \"" + link.string() + "\". " + std::strerror(errno));
}

void SafeWriteFile(const std::filesystem::path& link,
                   const std::function<void(const std::filesystem::path& temporary)>& writer)
{
    const TTemporaryFile file = CreateTemporaryBeside(link);
    try {
        try {
            writer(file.Temporary);
        } catch (const Exception& e) {
            rethrowNamingTarget(e, file.Temporary, link);
        }
        CommitTemporary(file, link);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(file.Temporary, ec);
        throw;
    }
}
