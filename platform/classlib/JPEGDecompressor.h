// The program's one libjpeg decompressor. Each step arms the jump buffer itself and holds only
// plain data, so a longjmp never skips a destructor; a step answers false when libjpeg failed and
// the caller raises its own exception with Message(). A progress monitor caps the scans and a
// memory cap bounds multi-scan files.
#pragma once

#include "platform/classlib/JPEGErrors.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TJPEGDecompressor {
public:
    jpeg_decompress_struct cinfo{};

    TJPEGDecompressor();
    ~TJPEGDecompressor();
    TJPEGDecompressor(const TJPEGDecompressor&) = delete;
    TJPEGDecompressor& operator=(const TJPEGDecompressor&) = delete;

    // Reads a whole JPEG file from memory up to its first image's header. False as well when what
    // follows the header cannot hold the picture (less than one bit per block and component).
    bool readHeader(const uint8_t* data, size_t size);
    // Feeds a block of abbreviated data (tables or one image). When libjpeg wants more than the
    // block holds, the warning sink hears "JPEG decompression error. Unexpected end of input."
    // and an end-of-image marker is supplied, so a short block decodes what it has.
    bool setBlockSource(const uint8_t* data, size_t size);
    // jpeg_read_header over the current source; result is libjpeg's answer (tables only, ready).
    bool readHeader(bool requireImage, int& result);
    // The check the memory form of readHeader makes, for a header read from a source of the
    // caller's that still holds available bytes: false when they cannot hold the picture.
    bool holdsPicture(uint64_t available);
    bool calcOutput();
    bool start();
    // Reads up to count rows; done says how many came (fewer when libjpeg delivers none).
    bool readRows(JSAMPARRAY rows, JDIMENSION count, JDIMENSION* done = nullptr);
    // The quantised coefficients of the whole image (entropy decoding only), one array per component.
    bool readCoefficients(jvirt_barray_ptr*& arrays);
    // Block rows row..row+count-1 of a component's coefficient array (count at most its vertical
    // sampling factor).
    bool blockRows(jvirt_barray_ptr array, JDIMENSION row, JDIMENSION count, JBLOCKARRAY& blocks);
    // Skips count rows (libjpeg only entropy-decodes whole iMCU rows it skips).
    bool skipRows(JDIMENSION count);
    // Drops the rest of the image (a damaged tail is not worth failing for).
    bool finish();
    bool abort();
    // Sends libjpeg's warnings to the warning sink.
    void reportWarnings() { err_.reportWarnings = true; }
    // libjpeg's text of the failure ("" when none).
    std::string Message() const { return err_.message; }
    // libjpeg's first warning (damaged or truncated data worked around); "" when none.
    std::string Warning() const { return err_.warning; }
    [[noreturn]] void fail() const;

private:
    struct BlockSource {
        jpeg_source_mgr pub;
        const uint8_t* data;
        size_t size;
    };
    JpegErrorManager err_;
    jpeg_progress_mgr progress_{};
    BlockSource block_{};
};
