// A plug-in program for the image exchange, for the tests:
//   kxclient SOCKET get OUT.bmp           asks for the picture and writes the BMP file it got
//   kxclient SOCKET set IN.bmp [LENGTH]   hands a BMP file back (LENGTH replaces the length field)
//   kxclient SOCKET raw TEXT              sends TEXT as the request
// Prints the server's reply line. Exit 0 when a reply came and the transfer worked. The mapping is
// "KX_BITMAP", or the name in KX_MAPPING_NAME.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Plays the client in a picture exchange that uses two channels: a Unix stream socket carries the
// request and the reply line, and POSIX shared memory carries the picture as a 4-byte
// little-endian length followed by the file's bytes. A get asks first and opens the block once the
// reply is OK. A set fills the block first, then sends the request, and removes the block
// afterwards. Both sides must form the same block name, which ends in the effective user id.
std::string MappingName()
{
    const char* name = std::getenv("KX_MAPPING_NAME");
    return "/" + std::string(name && *name ? name : "KX_BITMAP") + "-" + std::to_string(geteuid());
}

// Sends the line as it stands and prints what comes back. Any non-empty reply counts as success,
// even a refusal, so a caller that cares about the content has to compare it, as Get does.
bool Request(const char* socketPath, const std::string& line, std::string& reply)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath, sizeof(addr.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        return false;
    }
    if (write(fd, line.data(), line.size()) != ssize_t(line.size()))
        return false;
    char buf[256];
    ssize_t n;
    // A stream may deliver the reply in parts, so reading goes on until a newline, the end of the
    // stream or an error.
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        reply.append(buf, size_t(n));
        if (reply.find('\n') != std::string::npos)
            break;
    }
    close(fd);
    if (reply.empty())
        return false;
    std::printf("%s", reply.c_str());
    return true;
}

// Returns 1 without an OK reply, 2 when the block cannot be opened or mapped or is under 4 bytes,
// and 3 when its length field exceeds it.
int Get(const char* socketPath, const char* out)
{
    std::string reply;
    if (!Request(socketPath, "KX_GET_IMAGE\n", reply) || reply != "OK\n")
        return 1;
    const int fd = shm_open(MappingName().c_str(), O_RDONLY, 0);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 4)
        return 2;
    auto* m = static_cast<uint8_t*>(mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0));
    if (m == MAP_FAILED)
        return 2;
    // Put together byte by byte, so the host's byte order does not matter: 0x36, 0x10, 0, 0 gives
    // 4150. In 64 bits the + 4 below cannot wrap even for 0xFFFFFFFF.
    const uint64_t l = uint64_t(m[0]) | uint64_t(m[1]) << 8 | uint64_t(m[2]) << 16 | uint64_t(m[3]) << 24;
    if (l + 4 > uint64_t(st.st_size))
        return 3;
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(m + 4), std::streamsize(l));
    munmap(m, size_t(st.st_size));
    close(fd);
    return 0;
}

int Set(const char* socketPath, const char* in, const char* lengthOverride)
{
    std::ifstream f(in, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Only the length field
    // changes; the block is still sized for the real data.
    const uint32_t l = lengthOverride ? uint32_t(std::strtoul(lengthOverride, nullptr, 0)) : uint32_t(data.size());
    // Removes a block left under this name, since O_EXCL would refuse to create over it. The new
    // block is empty until ftruncate gives it a size.
    shm_unlink(MappingName().c_str());
    const int fd = shm_open(MappingName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    const size_t size = data.size() + 4;
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0)
        return 2;
    auto* m = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (m == MAP_FAILED)
        return 2;
    const uint8_t le[4] = {uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24)};
    std::memcpy(m, le, 4);
    std::memcpy(m + 4, data.data(), data.size());
    // Unmapping and closing do not delete the block; it lasts under its name until shm_unlink,
    // which waits for the reply.
    munmap(m, size);
    close(fd);
    std::string reply;
    const bool ok = Request(socketPath, "KX_SET_IMAGE\n", reply);
    shm_unlink(MappingName().c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[2], "get") == 0)
        return Get(argv[1], argv[3]);
    if (argc >= 4 && std::strcmp(argv[2], "set") == 0)
        return Set(argv[1], argv[3], argc >= 5 ? argv[4] : nullptr);
    // No newline is added to the text, so unfinished requests can be sent too.
    if (argc >= 4 && std::strcmp(argv[2], "raw") == 0) {
        std::string reply;
        return Request(argv[1], argv[3], reply) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: kxclient SOCKET get OUT.bmp | set IN.bmp [LENGTH] | raw TEXT\n");
    // Differs from the codes 1 to 3 that a failed transfer returns.
    return 64;
}
