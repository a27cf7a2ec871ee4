// The save settings record shared by the load/save switch, the save-options dialog,
// batch convert and the HTML album.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

struct TSaveOptions {
    uint8_t Preview = 0;
    // The ADA entry descriptor: codec (int32 at 0), colour model (int32 at 36), bits per channel
    // (int32 at 44); the writer fills the rest.
    std::array<uint8_t, 66> AdaDescriptor{};
    uint8_t AdaAlpha = 1;
    uint8_t JPEGQuality = 90;
    uint8_t JPEGProgressive = 0;
    std::string J2KRate = "0.0756"; // the dialog's default slider position 756 / 10000
    int32_t TIFFCompressionCode = 5;
    uint8_t TIFFNoAlpha = 0;
    // Whole APP1, APP2 and APP13 segments the JPEG writer puts after the JFIF header.
    std::string JPEGSegments;
    // The picture's own comment, which the JPEG writer keeps; empty: it writes the program's line.
    std::string JPEGComment;

    int32_t descriptorInt(int offset) const
    {
        int32_t v;
        std::memcpy(&v, AdaDescriptor.data() + offset, 4);
        return v;
    }
    void setDescriptorInt(int offset, int32_t v) { std::memcpy(AdaDescriptor.data() + offset, &v, 4); }
    int32_t AdaCodec() const { return descriptorInt(0); }
    int32_t AdaColorModel() const { return descriptorInt(36); }
    int32_t AdaBitsPerChannel() const { return descriptorInt(44); }

    // The dialog's defaults: ADA JPEG codec, YCbCr, 8 bits; JPEG 90; TIFF LZW with alpha.
    static TSaveOptions Defaults()
    {
        TSaveOptions o;
        o.setDescriptorInt(0, 5);
        o.setDescriptorInt(36, 6);
        o.setDescriptorInt(44, 8);
        return o;
    }
};
