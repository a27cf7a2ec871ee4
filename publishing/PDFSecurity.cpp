// MD5 (RFC 1321), RC4 and the key computations of the standard security handler, revision 2.
#include "publishing/PDF.h"

#include <cstring>

namespace {

// Left rotations by step number, one row for each round of 16 steps.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Constants added by step number, one for each of the 64 steps. A single changed entry alters the
// digests and the keys derived from them.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The padding string of the standard security handler.
constexpr uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// n has to be 1 to 31, since a shift by 32 is undefined; kShift stays between 4 and 23.
uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into the running state. The words are put together from bytes, low byte
// first, so the result does not depend on the host's byte order.
void md5Block(uint32_t state[4], const uint8_t block[64])
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            // Each round has its own mixing function f and its own order g of the message words:
            // step 17 takes word (5 * 17 + 1) % 16 = 6, step 33 word 8 and step 49 word 7.
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The registers move along by one. The order matters: d is kept for a, and the new b still
        // needs the old a and b.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    // Adding to the old state, not replacing it, is what chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// A password of 5 bytes is followed by the first 27 padding bytes, an empty one becomes the whole
// padding, and anything past 32 bytes is ignored.
TPDFPasswordEntry padPassword(const std::string& password)
{
    TPDFPasswordEntry out{};
    size_t n = std::min<size_t>(password.size(), 32);
    std::memcpy(out.data(), password.data(), n);
    std::memcpy(out.data() + n, kPadding, 32 - n);
    return out;
}

// The key of one object: MD5 of the file key, the object number's three low bytes and generation 0.
std::array<uint8_t, 10> objectKey(const TPDFFileKey& fileKey, int objectNumber)
{
    uint8_t material[10];
    std::memcpy(material, fileKey.data(), 5);
    // Low byte first: object 300 gives 2C 01 00.
    material[5] = uint8_t(objectNumber);
    material[6] = uint8_t(objectNumber >> 8);
    material[7] = uint8_t(objectNumber >> 16);
    material[8] = material[9] = 0;
    TMD5Digest digest = MD5Buffer(material, sizeof material);
    std::array<uint8_t, 10> key;
    // Ten bytes are the five of the file key plus five, the key length the standard handler uses
    // here.
    std::memcpy(key.data(), digest.data(), 10);
    return key;
}

// Encrypts in place with a fresh context and in one call, so the key stream starts at its
// beginning. Running it again with the same key restores the data.
void rc4(const void* key, size_t keyLength, uint8_t* data, size_t length)
{
    TRC4Context context;
    RC4Init(context, key, keyLength);
    RC4Crypt(context, data, data, length);
}

}  // namespace

void MD5Init(TMD5Context& context)
{
    context = TMD5Context{};
    context.State[0] = 0x67452301;
    context.State[1] = 0xefcdab89;
    context.State[2] = 0x98badcfe;
    context.State[3] = 0x10325476;
}

// Count is in bits, and its bytes modulo 64 tell how much waits in Buffer. With 60 bytes waiting
// and 10 arriving, 4 complete a block and 6 are kept for the next call.
void MD5Update(TMD5Context& context, const void* buffer, size_t length)
{
    if (length == 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t used = size_t(context.Count / 8 % 64);
    context.Count += uint64_t(length) * 8;
    if (used) {
        size_t take = std::min(length, 64 - used);
        std::memcpy(context.Buffer + used, p, take);
        p += take;
        length -= take;
        if (used + take < 64)
            return;
        md5Block(context.State, context.Buffer);
    }
    for (; length >= 64; p += 64, length -= 64)
        md5Block(context.State, p);
    std::memcpy(context.Buffer, p, length);
}

// The context is cleared at the end, so it needs MD5Init before another use.
void MD5Final(TMD5Context& context, TMD5Digest& digest)
{
    uint8_t bits[8];
    // The length is saved first, because the padding goes through MD5Update and raises Count.
    for (int i = 0; i < 8; ++i)
        bits[i] = uint8_t(context.Count >> (8 * i));
    static const uint8_t pad[64] = {0x80};
    size_t used = size_t(context.Count / 8 % 64);
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes: 3 waiting bytes get 53,
    // while 60 get 60 and spill into another block. At least one byte is added, and at most 64,
    // the size of pad.
    MD5Update(context, pad, used < 56 ? 56 - used : 120 - used);
    MD5Update(context, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[size_t(4 * i + j)] = uint8_t(context.State[i] >> (8 * j));
    context = TMD5Context{};
}

TMD5Digest MD5Buffer(const void* buffer, size_t length)
{
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, buffer, length);
    TMD5Digest digest;
    MD5Final(context, digest);
    return digest;
}

// Gives 32 lower-case digits, high half of each byte first.
std::string MD5Hex(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    TMD5Digest digest = MD5Buffer(text.data(), text.size());
    std::string out;
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The key must have 1 to 256 bytes; the check also keeps the modulo below from dividing by zero.
// Original keeps the table as the key left it, while RC4Crypt goes on to change State.
void RC4Init(TRC4Context& context, const void* key, size_t keyLength)
{
    if (keyLength < 1 || keyLength > 256)
        throw Exception("RC4: Invalid key length");
    const uint8_t* k = static_cast<const uint8_t*>(key);
    for (int i = 0; i < 256; ++i)
        context.State[i] = uint8_t(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // The key repeats when shorter than 256 bytes, and the cast wraps j within the table.
        j = uint8_t(j + context.State[i] + k[size_t(i) % keyLength]);
        std::swap(context.State[i], context.State[j]);
    }
    std::memcpy(context.Original, context.State, 256);
}

void RC4Crypt(TRC4Context& context, const void* source, void* destination, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint8_t i = 0, j = 0;
    uint8_t* s = context.State;
    for (size_t n = 0; n < length; ++n) {
        i = uint8_t(i + 1);
        j = uint8_t(j + s[i]);
        std::swap(s[i], s[j]);
        // Each input byte is read before its output is stored, so source and destination may be
        // the same buffer.
        out[n] = in[n] ^ s[uint8_t(s[i] + s[j])];
    }
}

// Encrypts the padded user password under a key made from the owner password, or from the user
// password when no owner password is given. The key is the first 5 bytes of the digest.
TPDFPasswordEntry PDFOwnerEntry(const std::string& ownerPassword, const std::string& userPassword)
{
    TPDFPasswordEntry owner = padPassword(ownerPassword.empty() ? userPassword : ownerPassword);
    TMD5Digest digest = MD5Buffer(owner.data(), owner.size());
    TPDFPasswordEntry entry = padPassword(userPassword);
    rc4(digest.data(), 5, entry.data(), entry.size());
    owner.fill(0);
    return entry;
}

// The digest takes the padded user password, owner entry, permissions and file id in this order,
// and its first 5 bytes are the key. A viewer repeats the computation, so the values must match
// those written in the file, and PDFOwnerEntry has to run first.
TPDFFileKey PDFFileKey(const std::string& userPassword, const TPDFPasswordEntry& ownerEntry,
                       uint32_t permissions, const std::string& fileIdHex)
{
    TMD5Context context;
    MD5Init(context);
    TPDFPasswordEntry user = padPassword(userPassword);
    MD5Update(context, user.data(), user.size());
    user.fill(0);
    MD5Update(context, ownerEntry.data(), ownerEntry.size());
    uint8_t p[4] = {uint8_t(permissions), uint8_t(permissions >> 8), uint8_t(permissions >> 16),
                    uint8_t(permissions >> 24)};
    MD5Update(context, p, 4);
    uint8_t id[16] = {};
    // Reads the id as pairs of hex digits: "0aff" gives 0A FF and leaves 14 zero bytes. A pair
    // that does not start with a number makes stoi throw.
    for (size_t i = 0; i < 16 && 2 * i + 1 < fileIdHex.size(); ++i)
        id[i] = uint8_t(std::stoi(fileIdHex.substr(2 * i, 2), nullptr, 16));
    MD5Update(context, id, 16);
    TMD5Digest digest;
    MD5Final(context, digest);
    TPDFFileKey key;
    std::memcpy(key.data(), digest.data(), 5);
    return key;
}

// Encrypts the bare padding with the file key. A viewer compares its own result with this entry to
// tell whether the user password is right.
TPDFPasswordEntry PDFUserEntry(const TPDFFileKey& fileKey)
{
    TPDFPasswordEntry entry;
    std::memcpy(entry.data(), kPadding, 32);
    rc4(fileKey.data(), fileKey.size(), entry.data(), entry.size());
    return entry;
}

// The number has to be that of the object the string is written in. The result may hold any byte
// value, so escaping for the file has to come afterwards.
std::string EncryptPDFString(bool enabled, const TPDFFileKey& fileKey, int objectNumber, std::string text)
{
    if (!enabled || text.empty())
        return text;
    std::array<uint8_t, 10> key = objectKey(fileKey, objectNumber);
    rc4(key.data(), key.size(), reinterpret_cast<uint8_t*>(text.data()), text.size());
    return text;
}

// Works in place and keeps the size, so a length taken before the call stays right.
void EncryptPDFStream(bool enabled, const TPDFFileKey& fileKey, int objectNumber, std::vector<uint8_t>& data)
{
    if (!enabled || data.empty())
        return;
    std::array<uint8_t, 10> key = objectKey(fileKey, objectNumber);
    rc4(key.data(), key.size(), data.data(), data.size());
}
