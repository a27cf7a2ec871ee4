// The HTML album: an "index.html" page with an optional title table and a table of clickable
// thumbnails, a "thumbs" folder with one JPEG thumbnail per picture and an "images" folder with one
// JPEG per picture.
//
// The page is pure ASCII: texts are escaped for HTML with every other character as a numeric
// reference, and file names in links are percent-encoded, so it reads the same whatever encoding a
// browser assumes. XHTML pages close their empty elements so that they are well-formed XML.
#pragma once

#include "publishing/AlbumTypes.h"

#include <functional>
#include <string>
#include <vector>

// Text for an HTML page: &, <, > and " escaped, characters beyond ASCII as "&#N;" (UTF-8 read; a
// byte that is not UTF-8 is taken as Latin-1), control characters as blanks.
std::string HTMLText(const std::string& text);
// A file name for a URL path: every byte but letters, digits and "-._~" as "%XX".
std::string URLEncodeName(const std::string& name);

// A picture that could not be published: it has no cell on the page.
struct TAlbumProblem {
    std::string Source;
    std::string Message;
};

class THTMLAlbum {
public:
    // The pictures' paths, in list order.
    std::vector<std::string> Files;
    // Pictures left out, each listed once, in list order.
    std::vector<TAlbumProblem> Problems;
    // Called with (0, count) before the first picture and (i + 1, count) after picture i.
    std::function<void(int position, int count)> OnProgress;

    const TWebSchemeStruct& Settings() const { return settings_; }
    // Takes the settings, clamped to what the writer can use (ClampWebScheme).
    void SetSettings(const TWebSchemeStruct& settings);

    // The album folder and its "thumbs" and "images" subfolders, each made when missing (one level)
    // and kept with a trailing "/". EFCreateError when a folder cannot be made.
    void SetFolder(const std::string& folder);
    const std::string& AlbumFolder() const { return albumFolder_; }
    const std::string& ThumbFolder() const { return thumbFolder_; }
    const std::string& ImageFolder() const { return imageFolder_; }

    // Writes the pictures and then the page to fileName, or to the album folder's "index.html" when
    // it is empty; returns the page's name. Every file replaces an existing one only through a
    // temporary file and a rename. A picture that cannot be read or written is left out and listed
    // in Problems; a page that cannot be written raises, and the pictures written stay.
    std::string SaveToFile(const std::string& fileName = "");

    // The page for the pictures published so far (cells in Cells()); empty without a file list.
    std::string PageText() const;

    // One published picture: the output name (in both folders) and its caption.
    struct TCell {
        std::string FileName;
        std::string Caption;
    };
    const std::vector<TCell>& Cells() const { return cells_; }
    // The output name for a source: its file name with every "." made "_", then ".jpg"; a name that
    // this album has given already (in any letter case) gets "_2", "_3", ... before ".jpg".
    std::string OutputName(const std::string& source);

private:
    // Writes the full-size picture and the thumbnail of one source; false (with a problem listed)
    // when it is left out.
    bool writePicture(const std::string& source, const std::string& name);
    std::string head() const;
    std::string thumbnailTable() const;
    TWebSchemeStruct settings_ = DefaultWebScheme();
    std::string albumFolder_, thumbFolder_, imageFolder_;
    std::vector<TCell> cells_;
    std::vector<std::string> usedNames_; // upper case
};
