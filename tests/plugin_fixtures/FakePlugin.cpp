// A scripted plug-in for the host's tests. Its picture files ("QFAK") say what LibLoadImage
// returns: result code, container format, size, palette and the pixel bytes. Saving writes the
// container it was given (header, options text, pixels) and returns the number after "result="
// in the options. Variants (compile definitions) change the exports and the filters.
#include "imaging/ImageContainer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps these symbols in the shared object's export table even when the build hides symbols by
// default.
#define EXPORT __attribute__((visibility("default")))

namespace {

// Counts calls that come in through LibFreeImage and is never reset. The blocks load() frees by
// itself after a failure are not counted, so a test can tell the two apart.
int freeCount = 0;
// Shared by load() and save(), so the latest call wins. snprintf cuts the text to 255 characters
// and always ends it; a null Options is recorded as "(null)".
char lastOptions[256];

#if defined(FAKE_SECOND)
char loadFilter[] = "Second (*.qfa)|*.qfa";
char saveFilter[] = "Second (*.qfa)|*.qfa";
#elif defined(FAKE_SAVE_ONLY)
char loadFilter[] = "Save only (*.qso)|*.qso";
char saveFilter[] = "Save only (*.qso)|*.qso|";
#elif defined(FAKE_NO_FREE)
char loadFilter[] = "No free (*.qnf)|*.qnf";
char saveFilter[] = "No free (*.qnf)|*.qnf";
#else
// The variants differ in their filter texts on purpose: several patterns or one, and with or
// without a closing bar.
char loadFilter[] = "Fake picture (*.qfa;*.qfx2)|*.qfa;*.qfx2;*.qfx;*.QFA|";
char saveFilter[] = "Fake picture (*.qfa)|*.qfa";
#endif

// Reads four bytes in the machine's own byte order. A file that ends early gives -1, which as a
// result code is a failure and as a length or palette flag means "absent".
int32_t readInt(std::FILE* f)
{
    int32_t v = 0;
    if (std::fread(&v, 4, 1, f) != 1)
        return -1;
    return v;
}

[[maybe_unused]] int load(char* fileName, TImageContainer* c)
{
    std::snprintf(lastOptions, sizeof lastOptions, "%s", c->Options ? c->Options : "(null)");
    std::FILE* f = std::fopen(fileName, "rb");
    if (!f)
        return 2;
    char magic[4] = {};
    if (std::fread(magic, 1, 4, f) != 4 || std::memcmp(magic, "QFAK", 4) != 0) {
        std::fclose(f);
        return 3;
    }
    // The initialisers run from left to right, so the reads follow the field order in the file.
    // Reordering the names would change the file format.
    int32_t result = readInt(f), format = readInt(f), width = readInt(f), height = readInt(f);
    int32_t hasPalette = readInt(f), length = readInt(f);
    c->Format = format;
    c->Width = width;
    c->Height = height;
    // The pixel bytes come before the palette. A missing block leaves the pointer as the caller
    // set it, so both pointers must be null on entry: the failure branch below frees them.
    if (length > 0) {
        c->Pixels = std::malloc(size_t(length));
        if (std::fread(c->Pixels, 1, size_t(length), f) != size_t(length))
            std::memset(c->Pixels, 0, size_t(length));
    }
    if (hasPalette > 0) {
        c->Palette = std::malloc(768);
        if (std::fread(c->Palette, 1, 768, f) != 768)
            std::memset(c->Palette, 0, 768);
    }
    std::fclose(f);
    if (result != 0) {
        // The host must not free after a failure: the blocks go away here.
        std::free(c->Pixels);
        std::free(c->Palette);
        c->Pixels = c->Palette = nullptr;
    }
    return result;
}

int save(char* fileName, char* ext, TImageContainer* c)
{
    std::snprintf(lastOptions, sizeof lastOptions, "%s", c->Options ? c->Options : "(null)");
    // With "result=5" the pointer moves past the seven characters of the key and 5 is returned. No
    // file is written then, even for "result=0".
    const char* r = c->Options ? std::strstr(c->Options, "result=") : nullptr;
    if (r)
        return std::atoi(r + 7);
    std::FILE* f = std::fopen(fileName, "wb");
    if (!f)
        return 2;
    std::fprintf(f, "%s %d %d %d %d %s\n", ext, c->Format, c->Width, c->Height, c->BytesPerLine, c->Options);
    // Format 1 has one byte per pixel, any other format three: a 4 by 3 picture gives 12 or 36
    // bytes.
    const int pixelBytes = c->Format == 1 ? 1 : 3;
    std::fwrite(c->Pixels, 1, size_t(c->Width) * c->Height * pixelBytes, f);
    if (c->Palette)
        std::fwrite(c->Palette, 1, 768, f);
    std::fclose(f);
    return 0;
}

[[maybe_unused]] int freeImage(TImageContainer* c)
{
    ++freeCount;
    std::free(c->Pixels);
    std::free(c->Palette);
    // With the pointers cleared, a second call on the same container frees nothing but is still
    // counted.
    c->Pixels = c->Palette = nullptr;
    return 0;
}

} // namespace

// The two probes have C linkage in every variant, so a test finds them by their plain names. The
// Lib functions below have plain names only with FAKE_C_NAMES and C++ mangled names otherwise.
extern "C" EXPORT int FakeFreeCount() { return freeCount; }
extern "C" EXPORT const char* FakeLastOptions() { return lastOptions; }

#if defined(FAKE_C_NAMES)
extern "C" {
#endif

#if !defined(FAKE_SAVE_ONLY)
EXPORT int LibLoadImage(char* fileName, char* ext, TImageContainer* c) { return load(fileName, c); }
#endif
EXPORT int LibSaveImage(char* fileName, char* ext, TImageContainer* c) { return save(fileName, ext, c); }
#if !defined(FAKE_NO_FREE)
EXPORT int LibFreeImage(TImageContainer* c) { return freeImage(c); }
#endif
EXPORT char* LibGetLoadFilter() { return loadFilter; }
EXPORT char* LibGetSaveFilter() { return saveFilter; }

#if defined(FAKE_C_NAMES)
}
#endif
