// The PDF writer: TPDFDocument and its pages, fonts, images, actions and the standard security
// handler (revision 2, 40-bit RC4). One document run writes one file:
//   BeginDoc -> fill CurrentPage() (ShowImage, text, paths) -> NewPage ... -> EndDoc.
// Coordinates given to pages are device units (Resolution per inch, origin top-left, y down).
// Every line of the file ends with CR LF and every real is written locale-free.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/classlib/SysUtils.h"
#include "platform/filestreams/SafeWrite.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

QN_DECLARE_EXCEPTION(TPDFException, Exception)

class TFileStream;
class TPDFDocument;
class TPDFPage;

enum TPDFVersion : uint8_t { v13, v14 };
enum TViewerPreference : uint8_t {
    vpHideToolBar = 1, vpHideMenuBar = 2, vpHideWindowUI = 4, vpFitWindow = 8, vpCenterWindow = 16
};
using TViewerPreferences = uint8_t;
enum TCompressionType : uint8_t { ctNone, ctFlate };
enum TPDFCriptoOption : uint8_t {
    coPrint = 1, coModifyStructure = 2, coCopyInformation = 4, coModifyAnnotation = 8
};
using TPDFCtiptoOptions = uint8_t;
enum TPageLayout : uint8_t { plSinglePage, plOneColumn, plTwoColumnLeft, plTwoColumnRight };
enum TPageMode : uint8_t { pmUseNone, pmUseOutlines, pmUseThumbs, pmFullScreen };

// ---- Text helpers -------------------------------------------------------------------------

// "0.####" with "." whatever the locale: at most four decimals, no trailing zeros.
std::string FormatPDFFloat(double value);
// A PDF literal string body: CR -> \r, ( -> \(, ) -> \), \ -> \\; every other byte unchanged.
std::string EscapePDFText(std::string_view text);
std::string IntToStrZeroPad(int64_t value, int width);

// ---- MD5 and RC4 (standard security) ------------------------------------------------------

struct TMD5Context {
    uint32_t State[4] = {};
    uint64_t Count = 0;  // bits
    uint8_t Buffer[64] = {};
};
using TMD5Digest = std::array<uint8_t, 16>;
void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* buffer, size_t length);
// Writes the digest and wipes the context.
void MD5Final(TMD5Context& context, TMD5Digest& digest);
TMD5Digest MD5Buffer(const void* buffer, size_t length);
std::string MD5Hex(std::string_view text);

struct TRC4Context {
    uint8_t State[256] = {};
    uint8_t Original[256] = {};
};
// Exception "RC4: Invalid key length" for a length outside 1..256.
void RC4Init(TRC4Context& context, const void* key, size_t keyLength);
// Source and destination may be the same buffer. Each call starts from the context's state with
// both indices at 0, so one context serves one encryption.
void RC4Crypt(TRC4Context& context, const void* source, void* destination, size_t length);

using TPDFFileKey = std::array<uint8_t, 5>;
using TPDFPasswordEntry = std::array<uint8_t, 32>;
// The /O entry of revision 2 (the user password stands in for an empty owner password).
TPDFPasswordEntry PDFOwnerEntry(const std::string& ownerPassword, const std::string& userPassword);
TPDFFileKey PDFFileKey(const std::string& userPassword, const TPDFPasswordEntry& ownerEntry,
                       uint32_t permissions, const std::string& fileIdHex);
TPDFPasswordEntry PDFUserEntry(const TPDFFileKey& fileKey);
std::string EncryptPDFString(bool enabled, const TPDFFileKey& fileKey, int objectNumber, std::string text);
void EncryptPDFStream(bool enabled, const TPDFFileKey& fileKey, int objectNumber, std::vector<uint8_t>& data);

// ---- Actions and annotations ---------------------------------------------------------------

class TPDFAction {
public:
    virtual ~TPDFAction() = default;
    virtual void Save(TPDFDocument& document) = 0;
    // Numbers the action when it has none and registers the next action of its chain.
    void Prepare();
    TPDFDocument* Document = nullptr;
    int ObjNumber = 0;
    TPDFAction* Next = nullptr;  // owned by the document's action list once registered
};

class TPDFURLAction : public TPDFAction {
public:
    void Save(TPDFDocument& document) override;
    // TPDFException "URL cannot be empty".
    void SetURL(const std::string& url);
    const std::string& URL() const { return url_; }

private:
    std::string url_;
};

class TPDFJavaScriptAction : public TPDFAction {
public:
    void Save(TPDFDocument& document) override;
    // TPDFException "JavaScript cannot be empty".
    void SetJavaScript(const std::string& script);
    const std::string& JavaScript() const { return script_; }

private:
    std::string script_;
};

class TPDFActions {
public:
    explicit TPDFActions(TPDFDocument& document) : document_(document) {}
    int Add(std::unique_ptr<TPDFAction> action);
    int IndexOf(const TPDFAction* action) const;
    int Count() const { return int(items_.size()); }
    TPDFAction& ActionAt(int index) { return *items_.at(size_t(index)); }
    void Clear() { items_.clear(); }

private:
    TPDFDocument& document_;
    std::vector<std::unique_ptr<TPDFAction>> items_;
};

class TPDFCustomAnnotation {
public:
    virtual ~TPDFCustomAnnotation() = default;
    virtual void Save(TPDFDocument& document) = 0;
};

// A clickable rectangle of a page that opens a URI.
class TPDFActionAnnotation : public TPDFCustomAnnotation {
public:
    // Joins the page's annotation list (the page owns it). TPDFException
    // "Annotation must have TPDFPage as owner" without a page.
    static TPDFActionAnnotation& Create(TPDFPage* page);
    void Save(TPDFDocument& document) override;
    // Device rectangle; stored in whole points.
    void SetBox(double x1, double y1, double x2, double y2);
    // Registers the action with the document (which then owns it).
    void SetAction(std::unique_ptr<TPDFURLAction> action);

    int ObjNumber = 0;
    int Left = 0, Top = 0, Right = 0, Bottom = 0;  // points
    std::string Border = "[0 0 1]";
    TColor Color = 0x00FFFF;
    int Flags = 0;
    TPDFURLAction* Action = nullptr;

private:
    explicit TPDFActionAnnotation(TPDFPage& page);
    TPDFPage& page_;
};

// ---- Fonts ----------------------------------------------------------------------------------

// The Windows code page of a font character set (1252 for sets without one of their own) and its
// name for iconv: text and the font's encoding both go through it.
int CodePageOfCharset(int charset);
std::string CodePageName(int codePage);

// An installed TrueType face of exactly that family: style bits 1 bold, 2 italic and the
// character set are updated to what was matched. A set other than Windows Latin that the family
// lacks (or a family not installed) takes the family fontconfig substitutes that offers the set;
// fullName then names that family. False when no TrueType face is found.
struct TTrueTypeMatch {
    std::string File;
    int Index = 0;
};
bool MatchTrueTypeFont(const std::string& faceName, int& style, int& charset, std::string& fullName,
                       TTrueTypeMatch* match = nullptr);

class TPDFFont {
public:
    int ObjNumber = 0;
    int DescriptorNumber = 0;
    int FontFileNumber = 0;  // 0 = not yet written, -1 = not embedded
    bool Standard = false;
    bool CJK = false;
    std::string Name;      // base font, or the language name for CJK
    std::string FaceName;  // as asked
    int Style = 0;
    int Charset = 0;
    int StandardNumber = 0;  // 0..13
    int Language = 0;        // CJK: 0 Traditional Chinese, 1 Simplified Chinese, 2 Japanese, 3 Korean
    std::string ResourceName;
    std::array<uint16_t, 256> Widths{};  // TrueType
    TTrueTypeMatch Face;

    // Thousandths of the font size.
    int CharWidth(uint8_t code) const;
    void Save(TPDFDocument& document);

private:
    void saveStandard(TPDFDocument& document);
    void saveCJK(TPDFDocument& document);
    void saveTrueType(TPDFDocument& document);
};

class TPDFFonts {
public:
    explicit TPDFFonts(TPDFDocument& document) : document_(document) {}
    // Makes the matching font current (adding it when new) and returns its index; TPDFException
    // "Not valid true type font." for a face that is neither standard nor installed TrueType.
    int SelectFont(const std::string& faceName, int style, int charset);
    void SaveFontFiles();
    int Count() const { return int(items_.size()); }
    TPDFFont& FontAt(int index) { return *items_.at(size_t(index)); }
    TPDFFont* CurrentFont() { return current_ < 0 ? nullptr : items_[size_t(current_)].get(); }
    int CurrentIndex() const { return current_; }
    void Clear() { items_.clear(); current_ = -1; }

private:
    int add(std::unique_ptr<TPDFFont> font);
    TPDFDocument& document_;
    std::vector<std::unique_ptr<TPDFFont>> items_;
    int current_ = -1;
};

// ---- Images ---------------------------------------------------------------------------------

// Image kinds: 0 deflated RGB, 1 JPEG, 2 CCITT 1-D, 3 CCITT 2-D with end-of-line codes, 4 Group 4.
class TPDFImage {
public:
    // Encodes at once; TPDFException "Not valid image." or "CCITT compression work only for bitmap".
    TPDFImage(const TGraphic& graphic, TPDFDocument* document, int kind);
    // A colour JPEG image of data compressed elsewhere (a JPEG file transcoded band by band).
    TPDFImage(int width, int height, std::vector<uint8_t> jpegData);
    void Save(TPDFDocument& document);

    int Kind = 0;
    int ObjNumber = -1;
    int Width = 0, Height = 0;
    int BitsPerComponent = 8;
    bool Gray = false;
    std::string ResourceName;
    std::vector<uint8_t> Data;
    bool Written = false;
};

class TPDFImages {
public:
    explicit TPDFImages(TPDFDocument& document) : document_(document) {}
    TPDFImage& Add(const TGraphic& graphic, int kind);
    // An image encoded elsewhere (on another thread), added as Add would add it.
    TPDFImage& Add(std::unique_ptr<TPDFImage> image);
    int Count() const { return int(items_.size()); }
    TPDFImage& ImageAt(int index) { return *items_.at(size_t(index)); }
    void Clear() { items_.clear(); }

private:
    TPDFDocument& document_;
    std::vector<std::unique_ptr<TPDFImage>> items_;
};

// Whether JPEG data (its start is enough) declares a baseline or extended sequential frame; false for
// progressive and lossless frames and when no frame header is found.
bool SequentialJPEG(const std::vector<uint8_t>& data);

// CCITT fax encoding of a 1-bit bitmap: mode 0 (T.4 one-dimensional, ended by the six end-of-line
// codes of the return to control), 1 (two-dimensional rows each after an end-of-line code), 2 (T.6
// Group 4). Exception "Not b/w image." for another pixel format. Palette entry 1 is coded white
// unless the palette says entry 0 is the lighter one.
void CompressCCITT(const TBitmap& bitmap, std::vector<uint8_t>& output, int mode);

// ---- Pages ----------------------------------------------------------------------------------

// What a page's drawing canvas collects: enhanced-metafile records, converted to page operations
// when the canvas is closed.
struct TPDFCanvas {
    int Width = 0, Height = 0;  // device units
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Records;
    void Add(uint32_t type, std::vector<uint8_t> params) { Records.emplace_back(type, std::move(params)); }
};

class TPDFPage {
public:
    explicit TPDFPage(TPDFDocument& document);
    ~TPDFPage();

    TPDFDocument& Document() { return document_; }
    int ObjNumber() const { return objNumber_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Device units; TPDFException "Page in progress" once drawing began.
    void SetWidth(double value);
    void SetHeight(double value);
    int Duration = -1;
    uint8_t Transition = 0;

    double XToPDF(double x);
    double YToPDF(double y);
    double Scale() const;

    void GSave();
    void GRestore();
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void Rectangle(double x1, double y1, double x2, double y2);
    void ClosePath();
    void NewPath();
    void Fill();
    void EoFill();
    void Stroke();
    void FillAndStroke();
    void EoFillAndStroke();
    void Clip();
    void SetLineWidth(double w);
    void SetDash(const std::string& pattern);
    void NoDash();
    void SetRGBFillColor(double r, double g, double b);
    void SetRGBStrokeColor(double r, double g, double b);
    void Ellipse(double x1, double y1, double x2, double y2);
    void RoundRect(double x1, double y1, double x2, double y2, double w, double h);
    // Returns the arc's first point in device units.
    std::pair<double, double> Arc(double x1, double y1, double x2, double y2, double x3, double y3,
                                  double x4, double y4);
    std::pair<double, double> ArcByAngles(double x1, double y1, double x2, double y2, double startAngle,
                                          double endAngle);
    void Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4);

    void BeginText();
    void EndText();
    void SetActiveFont(const std::string& faceName, int style, double size, int charset = 0);
    void SetCharacterSpacing(double spacing);
    void TextOut(double x, double y, double angle, const std::string& text);
    void TextShow(const std::string& text);
    double TextWidth(const std::string& text);

    // TPDFException "Out of range" for an index outside the document's image list.
    void ShowImage(int imageIndex, double x, double y, double w, double h, double angle = 0);
    // The image on the parallelogram with these top-left, top-right and bottom-left corners
    // (device units), for placements turned, sheared or mirrored. TPDFException "Out of range" as
    // above.
    void ShowImageOn(int imageIndex, double x0, double y0, double x1, double y1, double x2, double y2);

    void CreateCanvas();
    void CloseCanvas();
    TPDFCanvas* Canvas() { return canvas_.get(); }
    // Turns a closed canvas's metafile into page operations; unset, a drawn canvas is dropped.
    static std::function<void(TPDFPage& page, std::span<const uint8_t> metafile)> MetafileConverter;

    void Save();
    // Writes the images the page shows that are not yet written and frees their data, so that a
    // finished page's pictures need not wait in memory for the end of the document.
    void SaveImages();
    const std::vector<std::string>& Content() const { return content_; }
    bool InText() const { return inText_; }
    int GraphicsDepth() const { return depth_; }
    std::vector<std::unique_ptr<TPDFActionAnnotation>>& Annotations() { return annotations_; }

private:
    friend class TPDFActionAnnotation;
    void line(std::string text) { content_.push_back(std::move(text)); }
    void pathOp();
    void writeMatrix();
    void setTextMatrix();
    void curvePoints(double cx, double cy, double a, double b, double fromDeg, double sweepDeg, bool first);
    void addURLLinks(double x, double y, const std::string& text);
    void checkImage(int imageIndex);
    // Draws the image in the unit square of the current matrix and closes the "q" before it.
    void drawImage(int imageIndex);

    TPDFDocument& document_;
    int objNumber_ = 0, resourcesNumber_ = 0, contentNumber_ = 0;
    int width_ = 595, height_ = 842;
    std::vector<std::string> content_;
    std::vector<int> fonts_, images_;
    std::vector<std::unique_ptr<TPDFActionAnnotation>> annotations_;
    int depth_ = 1;
    bool inText_ = false, fontChosen_ = false;
    int fontIndex_ = -1;
    double fontSize_ = 10, charSpace_ = 0;
    double matrix_[6] = {1, 0, 0, 1, 0, 0};
    double textX_ = 0, textY_ = 0, textAngle_ = 0;
    bool simBold_ = false, simItalic_ = false, underline_ = false, strikeOut_ = false;
    std::string dash_ = "[] 0";
    double curX_ = 0, curY_ = 0;
    bool begun_ = false;
    std::unique_ptr<TPDFCanvas> canvas_;
};

// ---- Document -------------------------------------------------------------------------------

class TPDFDocInfo {
public:
    TPDFDocInfo();
    std::string Author = "Windows 9x/NT/2000/XP User";
    std::string Creator = "Tessamor program";
    std::string Keywords = "Tessamor";
    std::string Subject = "None";
    std::string Title = "No Title";
    void SetCreationDate(const QDateTime& date) { creationDate_ = date; }
    const QDateTime& CreationDate() const { return creationDate_; }
    const std::string& Producer() const { return producer_; }
    int ObjNumber = 0;

private:
    QDateTime creationDate_;
    std::string producer_;
};

class TPDFDocument {
public:
    TPDFDocument();
    ~TPDFDocument();
    TPDFDocument(const TPDFDocument&) = delete;
    TPDFDocument& operator=(const TPDFDocument&) = delete;

    // Settable at any time.
    bool AutoLaunch = false;
    TCompressionType Compression = ctNone;
    TPDFDocInfo DocumentInfo;
    TPageLayout PageLayout = plSinglePage;
    TPageMode PageMode = pmUseNone;
    std::vector<std::string> NonEmbeddedFont;
    int JPEGQuality = 80;
    int Resolution = 72;
    TViewerPreferences ViewerPreferences = 0;
    bool AutoCreateURL = false;
    TPDFVersion Version = v13;

    // Guarded: setting them during a run raises "Generation PDF file in progress".
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& value);
    bool ProtectionEnabled() const { return protectionEnabled_; }
    void SetProtectionEnabled(bool value);
    TPDFCtiptoOptions ProtectionOptions() const { return protectionOptions_; }
    void SetProtectionOptions(TPDFCtiptoOptions value);
    void SetOwnerPassword(const std::string& value);
    void SetUserPassword(const std::string& value);
    bool OnePass() const { return onePass_; }
    void SetOnePass(bool value);

    void BeginDoc();
    void NewPage();
    // The file appears under FileName only when this returns; on an exception the run is aborted
    // and an earlier file of that name is left as it was.
    void EndDoc();
    void Abort();
    int AddImage(const TGraphic& graphic, int kind);
    // An image already encoded (TPDFImage's constructor, e.g. on a worker thread).
    int AddImage(std::unique_ptr<TPDFImage> image);
    // Registers an action once; the document owns it from then on.
    void AddAction(TPDFAction* action);
    TPDFAction* AddAction(std::unique_ptr<TPDFAction> action);
    TPDFJavaScriptAction* AddJavaScript(std::unique_ptr<TPDFJavaScriptAction> action);

    bool Generating() const { return generating_; }
    TPDFPage* CurrentPage() { return currentPage_; }
    int PageCount() const { return int(pages_.size()); }
    TPDFPage& PageAt(int index) { return *pages_.at(size_t(index)); }
    TPDFFonts& Fonts() { return fonts_; }
    TPDFImages& Images() { return images_; }
    TPDFActions& Actions() { return actions_; }
    const std::string& FileID() const { return fileID_; }
    uint32_t Permissions() const { return permissions_; }
    const TPDFFileKey& FileKey() const { return fileKey_; }

    // Writing primitives.
    void WriteString(std::string_view text, bool lineEnd = true);
    void WriteBytes(const void* data, size_t size);
    int NextObjectNumber();
    void BeginObj(int& number);
    void EndDict() { WriteString(">>"); }
    void EndObj() { WriteString("endobj"); }
    void BeginStream() { WriteString("stream"); }
    void EndStream() { WriteString("endstream"); }
    std::string EncryptString(int objectNumber, std::string text) const;
    void EncryptStream(int objectNumber, std::vector<uint8_t>& data) const;

private:
    void checkIdle() const;
    void checkRun() const;
    void reset();
    void appendPage();
    void writeInfo();
    void writeCatalog();
    void writeEncryption();
    void writeTrailer();

    std::string fileName_;
    bool protectionEnabled_ = false;
    TPDFCtiptoOptions protectionOptions_ = 0;
    std::string ownerPassword_, userPassword_;
    bool onePass_ = false;

    std::vector<std::unique_ptr<TPDFPage>> pages_;
    TPDFPage* currentPage_ = nullptr;
    TPDFFonts fonts_;
    TPDFImages images_;
    TPDFActions actions_;
    TPDFJavaScriptAction* openAction_ = nullptr;
    std::vector<int64_t> xref_;
    int pagesNumber_ = 0, catalogNumber_ = 0, encryptNumber_ = 0;
    std::unique_ptr<TFileStream> stream_;
    TTemporaryFile tempFile_;
    bool generating_ = false;
    uint32_t permissions_ = 0;
    TPDFFileKey fileKey_{};
    std::string fileID_;
};
