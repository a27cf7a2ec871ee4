// The comment segment (COM, 0xFE) of a JPEG file, read and rewritten in the marker stream
// without decoding the picture.
#pragma once

#include "platform/classlib/SysUtils.h"

#include <cstdint>
#include <string>

QN_DECLARE_EXCEPTION(EInvalidJPGFormat, Exception)

// The last comment before the scan (empty when none) and the SOF0 size (0 x 0 when none).
std::string ReadJPEGComment(const std::string& fileName, int32_t& width, int32_t& height);
std::string ReadJPEGCommentText(const std::string& fileName);
// Parses a marker stream in memory, as ReadJPEGComment does a file (name only for the message).
std::string ReadJPEGCommentFromBytes(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                                     const std::string& fileName = "");

// The comment shown for a JPEG the program has decoded: a marker stream this walk cannot follow
// gives no comment rather than failing a picture that loaded.
std::string LoadedJPEGComment(const std::string& fileName);

// Rewrites the file with exactly one comment segment holding text (cut to 65530 bytes), or with
// none when text is empty. The new file replaces the old one through a temporary file and a
// rename; its access and modification times are the old file's.
void WriteJPEGComment(const std::string& fileName, const std::string& text);
// The rewrite in memory: the marker stream of jpeg with its comments replaced by text.
std::string ReplaceJPEGComment(const std::string& jpeg, const std::string& text, const std::string& fileName = "");

// The segments a picture keeps when it is saved as JPEG again: every APP1 (EXIF, XMP), APP2 (ICC
// profile) and APP13 (IPTC) segment before the scan, whole (marker, length, payload), in file
// order. Empty for a file whose marker stream cannot be followed.
std::string ReadJPEGCarriedSegments(const std::string& fileName);
std::string JPEGCarriedSegmentsFromBytes(const uint8_t* data, size_t size);
// The segments for a picture of width x height: the EXIF pixel dimensions (ExifImageWidth and
// ExifImageLength) become the picture's, and the embedded thumbnail is unlinked (it shows the old
// pixels). A malformed EXIF block is left out rather than carried broken. With upright set (the
// picture was turned or flipped, its pixels are saved as shown) the EXIF and XMP orientation
// become 1, "as stored".
std::string FitJPEGCarriedSegments(const std::string& segments, int width, int height, bool upright = false);
// jpeg's marker stream with segments placed after its start marker and its APP0 (JFIF) segments.
std::string InsertJPEGSegments(const std::string& jpeg, const std::string& segments);

// "File written by: Lorvantica QN " and the program's version text.
std::string ProgramJPEGComment();
