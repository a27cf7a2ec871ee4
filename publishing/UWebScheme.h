// Web schemes: named album settings kept as "*.wsch" files. A file holds one or more schemes, each
// a name line, a 40-byte little-endian settings block and a title line, lines ended by CR LF.
// Also the album settings kept in the program's "HTML Export" sections.
#pragma once

#include "publishing/AlbumTypes.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TRegIniFile;

constexpr int kWebSchemeBlockSize = 40;
using TWebSchemeBlock = std::array<uint8_t, kWebSchemeBlockSize>;

// The settings block of a scheme (everything but its name and title).
TWebSchemeBlock EncodeWebSchemeBlock(const TWebSchemeStruct& scheme);
// Reads a block into scheme's settings fields, clamped (ClampWebScheme); name and title stay.
void DecodeWebSchemeBlock(const TWebSchemeBlock& block, TWebSchemeStruct& scheme);

class TWebScheme {
public:
    // The loaded schemes in load order; several may share a name.
    std::vector<TWebSchemeStruct> Schemes;
    // Scheme name -> the file it was last loaded from.
    std::map<std::string, std::string> Files;
    // Scheme files LoadFromFolder could not read, each with its reason.
    std::vector<std::string> Problems;

    int Count() const { return int(Schemes.size()); }

    // Appends every scheme of the file. A file that cannot be read or ends inside a scheme raises
    // (EFOpenError, EReadError) and adds nothing.
    void LoadFromFile(const std::string& path);
    // Creates (or replaces, through a temporary file) the file with the one scheme. Name and title
    // are single lines: CR and LF characters in them are left out.
    static void SaveToFile(const std::string& path, const TWebSchemeStruct& scheme);
    // Empties the lists, then loads every "*.wsch" file of the folder (the extension in any case),
    // in name order. A file that cannot be read is left out and listed in Problems.
    void LoadFromFolder(const std::string& folder);
    // The first loaded scheme of that exact name; all zeros when none has it. With nothing loaded
    // the scheme is left as it was.
    void GetScheme(const std::string& name, TWebSchemeStruct& scheme) const;
    // The scheme names, each once, sorted.
    std::vector<std::string> Names() const;
};

// The album settings of the "HTML Export" sections, with the dialog's defaults. "Target" is stored
// as 1 Blank, 2 Parent, 3 Self, 4 Top; a stored value outside 1..4 leaves scheme.Target as it is.
void ReadAlbumSettings(TRegIniFile& settings, TWebSchemeStruct& scheme);
void WriteAlbumSettings(TRegIniFile& settings, const TWebSchemeStruct& scheme);
// Deletes the "HTML Export" key with its subkeys.
void EraseAlbumSettings(TRegIniFile& settings);
