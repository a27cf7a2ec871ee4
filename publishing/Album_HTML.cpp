/*
 * Writes a web album: a full-size picture and a thumbnail for each source, and one page linking
 * them. SetSettings and SetFolder come first, since SaveToFile uses the clamped settings and the
 * folder paths they store. SaveToFile takes the sources in order, gets a free name from
 * OutputName, lets writePicture make both files and records a cell for each success. PageText then
 * joins head and thumbnailTable over those cells, with names passed through URLEncodeName and
 * texts through HTMLText. Sources that fail are listed in Problems and get no cell.
 */
#include "publishing/Album_HTML.h"

#include "imaging/ColorAndSize.h"
#include "imaging/ImageIO.h"
#include "platform/classlib/SysUtils.h"
#include "platform/filestreams/SafeWrite.h"
#include "platform/filestreams/Streams.h"
#include "publishing/Transparency.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* kCRLF = "\r\n";

// The next code point of UTF-8 text at i, or -1 when the bytes there are not UTF-8.
int32_t decodeUTF8(const std::string& s, size_t& i)
{
    // Past the end it yields 0, which is no continuation byte, so a sequence cut short is refused
    // without reading outside the text.
    const auto byte = [&](size_t k) { return k < s.size() ? uint8_t(s[k]) : 0; };
    const uint8_t b = byte(i);
    int length;
    int32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        const uint8_t c = byte(i + size_t(k));
        if ((c & 0xC0) != 0x80)
            return -1;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static const int32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by sequence length: E0 80 80 decodes to 0, below the 0x800 that three
    // bytes require.
    if (cp < least[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return -1;
    // The index moves only on success; after -1 the caller has to step on itself.
    i += size_t(length);
    return cp;
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string withoutExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// One level, as the program's folder helper makes them.
std::string forceFolder(const std::string& folder)
{
    std::string f = folder;
    if (f.empty() || f.back() != '/')
        f += '/';
    std::error_code ec;
    if (!std::filesystem::is_directory(f, ec)) {
        // Makes the last level only, so the parent must exist. The folder is looked up again
        // afterwards, and the returned path ends in a slash so that callers can append names.
        std::filesystem::create_directory(f, ec);
        if (ec || !std::filesystem::is_directory(f, ec))
            throw EFCreateError("Cannot create folder \"" + f + "\"");
    }
    return f;
}

// A byte-for-byte copy that replaces the target only when it is complete.
void copyFile(const std::string& source, const std::string& target)
{
    TFileStream in(source, fmOpenRead);
    SafeWriteFile(target, [&](const std::filesystem::path& temp) {
        TFileStream out(temp, fmCreate);
        // An empty source skips the copy and gives an empty target.
        if (in.Size() > 0)
            out.CopyFrom(in, 0);
    });
}

bool isJPEGName(const std::string& path)
{
    const std::string ext = UpperCase(std::filesystem::path(path).extension().string());
    return ext == ".JPG" || ext == ".JPEG";
}

} // namespace

// Escapes text for element content and quoted attributes. The output is pure ASCII, with
// everything else as numeric references, so it reads the same whatever encoding the page declares.
std::string HTMLText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x80) {
            ++i;
            switch (b) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += (b < 0x20 || b == 0x7F) ? ' ' : char(b);
            }
            continue;
        }
        int32_t cp = decodeUTF8(text, i);
        // A byte that does not start valid UTF-8 is read alone as Latin-1: a lone E9 becomes
        // &#233;. Bytes 80 to 9F become the replacement character.
        if (cp < 0) {
            ++i;
            cp = b >= 0xA0 ? b : 0xFFFD;
        }
        if (cp < 0xA0)
            cp = 0xFFFD; // C1 controls have no place in a page
        out += "&#" + std::to_string(cp) + ";";
    }
    return out;
}

// Works byte by byte, so a UTF-8 e-acute becomes %C3%A9 and a space %20. The result holds no
// character that HTML would need escaped.
std::string URLEncodeName(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const uint8_t c = uint8_t(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Clamping the stored copy guarantees what the page code relies on, such as at least one column.
void THTMLAlbum::SetSettings(const TWebSchemeStruct& settings)
{
    settings_ = settings;
    ClampWebScheme(settings_);
}

void THTMLAlbum::SetFolder(const std::string& folder)
{
    albumFolder_ = forceFolder(folder);
    // The album folder must be made first, because forceFolder creates one level at a time.
    thumbFolder_ = forceFolder(albumFolder_ + "thumbs");
    imageFolder_ = forceFolder(albumFolder_ + "images");
}

// Keeps the old extension in the stem, so a.png and a.bmp become a_png.jpg and a_bmp.jpg. A second
// a.png from another folder becomes a_png_2.jpg.
std::string THTMLAlbum::OutputName(const std::string& source)
{
    std::string stem = fileNameOf(source);
    for (char& c : stem)
        if (c == '.')
            c = '_';
    std::string name = stem + ".jpg";
    for (int n = 2;; ++n) {
        // Names are compared in upper case, so the files also stay apart on a file system that
        // ignores case.
        const std::string key = UpperCase(name);
        if (std::find(usedNames_.begin(), usedNames_.end(), key) == usedNames_.end()) {
            usedNames_.push_back(key);
            return name;
        }
        name = stem + "_" + std::to_string(n) + ".jpg";
    }
}

// Makes both files for one source. A failure is added to Problems and returned as false, so one
// bad picture does not stop the album.
bool THTMLAlbum::writePicture(const std::string& source, const std::string& name)
{
    TImagesEx images;
    images.AskOptions = 0;
    TSaveOptions options = images.SaveOptions;
    options.JPEGQuality = 80;
    options.JPEGProgressive = 1;
    images.SetSaveOptions(options);
    // The picture is read once; it is left out at the first step that fails.
    try {
        if (!images.LoadImageFile(source)) {
            Problems.push_back({source, "Unsupported file format: " + images.Extension});
            return false;
        }
        // A JPEG goes into "images" unchanged; anything else is stored as a JPEG of full size.
        if (isJPEGName(source)) {
            // Copying avoids a second lossy compression; the picture loaded above still serves for
            // the thumbnail.
            copyFile(source, imageFolder_ + name);
        } else {
            images.ResizePicture(settings_.LanczosResize, 0);
            // JPEG has no transparency: transparent pixels show the page's background, in both sizes.
            if (auto* bitmap = dynamic_cast<TBitmap*>(images.Picture.Graphic()))
                FlattenTransparency(*bitmap, settings_.BackgroundColor);
            images.SaveImageFile(imageFolder_ + name);
        }
        // Has to follow the full-size save, because the resize changes the loaded picture that
        // SaveImageFile writes.
        images.ResizePicture(settings_.LanczosResize, settings_.ThumbSize);
        images.SaveImageFile(thumbFolder_ + name);
    } catch (const std::exception& e) {
        Problems.push_back({source, e.what()});
        return false;
    }
    return true;
}

std::string THTMLAlbum::SaveToFile(const std::string& fileName)
{
    const std::string page = fileName.empty() ? albumFolder_ + "index.html" : fileName;
    // Results of an earlier run are dropped, so saving again starts with the same names instead of
    // numbered ones.
    cells_.clear();
    usedNames_.clear();
    Problems.clear();
    const int count = int(Files.size());
    // Progress runs from 0 to count, and failed pictures count as done.
    if (OnProgress)
        OnProgress(0, count);
    for (int i = 0; i < count; ++i) {
        const std::string& source = Files[size_t(i)];
        const std::string name = OutputName(source);
        if (writePicture(source, name))
            cells_.push_back({name, withoutExtension(fileNameOf(source))});
        if (OnProgress)
            OnProgress(i + 1, count);
    }
    // Every failed picture has added a problem, so front() exists here. An empty file list passes
    // this check and produces an empty page.
    if (count > 0 && cells_.empty())
        throw Exception("None of the " + std::to_string(count) + " pictures could be published: " +
                        Problems.front().Source + ": " + Problems.front().Message);
    // The text is complete before the file is opened, and SafeWriteFile gets it through a
    // temporary file.
    const std::string text = PageText();
    SafeWriteFile(page, [&](const std::filesystem::path& temp) {
        TFileStream out(temp, fmCreate);
        out.WriteBuffer(text.data(), int64_t(text.size()));
    });
    return page;
}

// Returns the page up to the opened body tag, without a line end; PageText adds that and closes
// the body. With neither title nor captions there is no head element.
std::string THTMLAlbum::head() const
{
    const TWebSchemeStruct& s = settings_;
    std::string h;
    if (s.XHTML) {
        h = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\">";
    } else {
        h = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>";
    }
    // The style sheet belongs inside the head.
    if (!s.Title.empty() || s.Captions)
        h += "<head>";
    if (!s.Title.empty())
        h += "\r\n  <title>" + HTMLText(s.Title) + "</title>";
    if (s.Captions) {
        // With captions on, these rules override the body's link attributes: links, visited or
        // not, take TextColor, and VisitedColor shows on hover.
        const std::string text = ColorToHTML(s.TextColor), visited = ColorToHTML(s.VisitedColor);
        h += "\r\n\r\n<style type=\"text/css\">\r\n<!--\r\n\r\n";
        h += "A {\r\n  color: " + text + ";\r\n  text-decoration: none;\r\n}\r\n\r\n";
        h += "A:active {\r\n  color: " + text + ";\r\n}\r\n\r\n";
        h += "A:visited {\r\n  color: " + text + ";\r\n  text-decoration: none;\r\n}\r\n\r\n";
        h += "A:hover {\r\n  color: " + visited + ";\r\n  text-decoration: none;\r\n}\r\n\r\n";
        h += ".captions {\r\n  font-family: Geneva, Arial, Helvetica, sans-serif;\r\n  font-size: 3mm;\r\n"
             "  font-weight: bold;\r\n  text-transform: capitalize;\r\n}\r\n\r\n";
        h += "-->\r\n</style>";
    }
    if (!s.Title.empty() || s.Captions)
        h += "\r\n</head>";
    h += "\r\n<body bgcolor=\"" + ColorToHTML(s.BackgroundColor) + "\" link=\"" + ColorToHTML(s.LinksColor) +
         "\" vlink=\"" + ColorToHTML(s.VisitedColor) + "\">";
    return h;
}

// Lays out the recorded cells row by row: 8 cells in 6 columns give a row of 6 and a row of 2.
// Columns must be at least 1, or no row would be closed inside the loop.
std::string THTMLAlbum::thumbnailTable() const
{
    const TWebSchemeStruct& s = settings_;
    const char* const br = s.XHTML ? "<br />" : "<br>";
    const std::string size = std::to_string(s.ThumbSize);
    std::string t = "<table align=\"center\" width=\"" + std::to_string(s.TableWidth) +
                    "\" border=\"0\" cellspacing=\"" + std::to_string(s.CellSpacing) + "\"" +
                    (s.Captions ? " class=\"captions\"" : "") + ">" + kCRLF;
    int column = 0;
    for (const TCell& cell : cells_) {
        if (column == 0)
            t += std::string("  <tr>") + kCRLF;
        // One link serves both folders, because writePicture stores the picture and its thumbnail
        // under the same name.
        const std::string link = URLEncodeName(cell.FileName), caption = HTMLText(cell.Caption);
        t += "    <td align=\"center\" width=\"" + size + "\" height=\"" + size + "\"><a href=\"images/" + link +
             "\" target=\"" + AlbumTargetName(s.Target) + "\"><img src=\"thumbs/" + link + "\" border=\"" +
             std::to_string(s.BorderWidth) + "\" alt=\"" + caption + "\"" + (s.XHTML ? " />" : ">");
        // Added before the closing a tag, so the caption is part of the link.
        if (s.Captions)
            t += br + caption;
        t += std::string("</a></td>") + kCRLF;
        if (column + 1 == s.Columns) {
            t += std::string("  </tr>") + kCRLF;
            column = 0;
        } else {
            ++column;
        }
    }
    // Closes a last row that is not full; after exactly 6 cells in 6 columns the count is back at
    // 0 and nothing is added.
    if (column != 0)
        t += std::string("  </tr>") + kCRLF;
    t += std::string("</table>") + kCRLF;
    return t;
}

// Builds the page from the cells of the last SaveToFile, so before that call the table has no
// cells even when Files is filled.
std::string THTMLAlbum::PageText() const
{
    if (Files.empty())
        return "";
    const TWebSchemeStruct& s = settings_;
    std::string page = head() + kCRLF;
    if (!s.Title.empty()) {
        page += "<table align=\"center\" bgcolor=\"" + ColorToHTML(s.BackgroundColor) + "\" border=\"0\">\r\n";
        page += "  <tr>\r\n    <td><h1>" + HTMLText(s.Title) + "</h1></td>\r\n  </tr>\r\n";
        page += std::string("</table>") + (s.XHTML ? "<br />" : "<br>") + kCRLF;
    }
    page += thumbnailTable();
    page += "</body>\r\n</html>\r\n";
    return page;
}
