// The program's one libjpeg compressor. As in the decompressor, each step arms the jump buffer
// itself and holds only plain data, so a longjmp never skips a destructor; a step answers false
// when libjpeg failed and the caller raises EJPEG with fail().
#pragma once

#include "platform/classlib/JPEGErrors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// How the program writes one picture: rows of `components` samples in `space`, quality 1..100
// with libjpeg's standard tables and sampling (4:2:0 colour), standard Huffman tables unless
// progressive, no restart markers.
struct TJPEGWriteSettings {
    int width = 0, height = 0;
    J_COLOR_SPACE space = JCS_EXT_BGR;
    int components = 3;
    int quality = 90;
    bool progressive = false;
    bool grayscale = false;
};

class TJPEGCompressor {
public:
    jpeg_compress_struct cinfo{};
    // Where the data goes instead of the compressor's own memory, when set before setup.
    jpeg_destination_mgr* destination = nullptr;

    TJPEGCompressor();
    ~TJPEGCompressor();
    TJPEGCompressor(const TJPEGCompressor&) = delete;
    TJPEGCompressor& operator=(const TJPEGCompressor&) = delete;

    // The destination (memory of its own unless set) and the parameters of the settings; nothing written yet.
    bool setup(const TJPEGWriteSettings& settings);
    bool start();
    bool writeRows(JSAMPARRAY rows, JDIMENSION count);
    // Coefficient arrays for the whole picture set up, padded to whole MCUs; their memory is
    // reserved, not touched.
    struct Coefficients {
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        JDIMENSION rows[MAX_COMPONENTS] = {}, columns[MAX_COMPONENTS] = {};
    };
    bool requestCoefficients(Coefficients& coefficients);
    // Entropy-codes the arrays with the parameters set up (instead of start and writeRows).
    bool writeCoefficients(jvirt_barray_ptr* arrays);
    bool finish();
    const uint8_t* Data() const { return out_; }
    size_t Size() const { return outSize_; }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(out_, out_ + outSize_); }
    [[noreturn]] void fail() const;

private:
    JpegErrorManager err_;
    unsigned char* out_ = nullptr;
    unsigned long outSize_ = 0;
};

// Compresses rows 0..height-1 of the settings in one libjpeg pass.
std::vector<uint8_t> CompressJPEGRows(const JSAMPROW* rows, const TJPEGWriteSettings& settings);
