// Raw pixel data driven by a small settings record, and the header readers and writers of the
// formats that are a header followed by such data (GIMP pattern, MTV, Alias PIX / Vivid IMG,
// MIFF, Photoshop, headerless RAW).
#pragma once

#include "platform/classlib/Graphics.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

QN_DECLARE_EXCEPTION(ERawImage, EInvalidGraphic)

enum TRawPixelMode : uint8_t { rpmGray = 0, rpmRGB = 1, rpmBGR = 2, rpmCMY = 3, rpmCMYK = 4 };
enum TRawLayout : uint8_t { rlPlain = 0, rlRunLength = 1, rlPlanar = 2 };

// 20 bytes, also the layout of the ".header" side file (little-endian, padding zero).
struct TRawImageSettings {
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t PixelMode = rpmGray;
    int32_t DataOffset = 0;
    uint8_t BottomUp = 0;
    uint8_t Layout = rlPlain;

    static constexpr int kRecordSize = 20;
    std::array<uint8_t, kRecordSize> ToBytes() const;
    static TRawImageSettings FromBytes(const uint8_t* bytes);
};

class TRAW {
public:
    std::unique_ptr<TBitmap> Bitmap;
    TRawImageSettings Settings;
    bool UseHeaderFile = false;

    TRAW();
    void FreeBitmap() { Bitmap.reset(); }

    // Decodes the file's pixel data into Bitmap (24 bits per pixel, Settings.Width x Settings.Height).
    void LoadFromFile(const std::filesystem::path& fileName);
    // The same on bytes already in memory (the side file is not consulted).
    void LoadFromBytes(const std::vector<uint8_t>& data);
    // Writes Bitmap's pixels at Settings.DataOffset, keeping the bytes before that offset when the
    // file exists.
    void SaveToFile(const std::filesystem::path& fileName);
    // The bytes SaveToFile would write, given the existing file's bytes (empty when none).
    std::vector<uint8_t> EncodeOver(std::vector<uint8_t> existing) const;
};

// Header readers: the settings for the file's bytes, or nothing when the header is refused
// (also when the header's picture is larger than the data the file holds).
std::optional<TRawImageSettings> ReadPATHeader(const std::vector<uint8_t>& data);
std::optional<TRawImageSettings> ReadMTVHeader(const std::vector<uint8_t>& data);
std::optional<TRawImageSettings> ReadPIXHeader(const std::vector<uint8_t>& data);
std::optional<TRawImageSettings> ReadMIFHeader(const std::vector<uint8_t>& data);

// Header writers: the header bytes for a picture of the given size, with the settings completed.
std::vector<uint8_t> WritePATHeader(int32_t width, int32_t height, TRawImageSettings& settings);
std::vector<uint8_t> WriteMTVHeader(int32_t width, int32_t height, TRawImageSettings& settings);
std::vector<uint8_t> WriteMIFHeader(int32_t width, int32_t height, TRawImageSettings& settings);
std::vector<uint8_t> WritePSDHeader(int32_t width, int32_t height, TRawImageSettings& settings);

// The entry points of the load/save switch. The extension (with its dot) chooses the header
// reader or writer; LoadRawFormat gives false when the extension is not a raw format or its
// header is refused, leaving the picture unchanged.
bool LoadRawFormat(const std::filesystem::path& fileName, TPicture& picture);
void SaveRawFormat(const std::filesystem::path& fileName, TPicture& picture);

// What a dialog asking the user for raw settings offers; the shell implements it with widgets.
class IRawSettingsProvider {
public:
    virtual ~IRawSettingsProvider() = default;
    // False when the user cancelled.
    virtual bool AskRawSettings(const std::filesystem::path& fileName, TRawImageSettings& settings) = 0;
};
