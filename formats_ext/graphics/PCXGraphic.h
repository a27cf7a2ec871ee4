// ZSoft Paintbrush and Word screen-capture images, portable bitmaps, grey maps and pixel maps, and
// Dr. Halo images with their palette files.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

#include <array>
#include <filesystem>

namespace ExtendedGraphics {

// The imaging/ loaders have a TPCXGraphic of their own (imaging/PCXLoader.h); the picture registry knows this one by its full name.
class TPCXGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "ExtendedGraphics.TPCXGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace ExtendedGraphics

// Types 1 to 6; the header may stand on one line or several, with comments.
class TPPMGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TPPMGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;

protected:
    // The text reader over the kept stream: "Stream read error in PPM file." past its end.
    char ReadChar();
    // The next character without taking it; 0 when the buffer is used up.
    char PeekChar() const;
    // Up to a carriage return or line feed (CR LF is one end), cut at its first "#".
    std::string ReadLine();
    // Skips what is not a digit ("#" skips its line), reads the digits and takes the character
    // after them. Values beyond 2^31 - 1 stay there.
    int ReadNumber();

private:
    void resetBuffer() { index_ = filled_ = 0; }
    // Refills the buffer when it is used up; false at the end of the stream.
    bool more();
    // Reads "P", the type digit and the header numbers; false when the first character is not "P".
    bool readHeader(char& type, int& width, int& height, int& maximum);
    void readBytes(uint8_t* target, int64_t count);
    int64_t bytesLeft();

    std::array<uint8_t, 4096> buffer_{};
    size_t index_ = 0, filled_ = 0;
};

// Dr. Halo images; the palette comes from the file of the same name with the extension ".pal".
class TCUTGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TCUTGraphic"; }
    // The format has no signature.
    bool CanLoadStream(TStream&) override { return false; }
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromFile(const std::filesystem::path& file) override;
    void LoadFromStream(TStream& stream) override;

private:
    std::filesystem::path paletteFile_;
};

// A Dr. Halo palette file's colours (at most 256; entries the file does not hold are black).
std::vector<TRGBQuad> ReadHaloPalette(TStream& stream);
