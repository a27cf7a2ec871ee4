// The PDF document: run control, object numbering, the writing primitives, the information
// dictionary, catalog, encryption dictionary, cross-reference table and trailer; and the actions.
#include "publishing/PDF.h"

#include "platform/filestreams/SafeWrite.h"
#include "platform/filestreams/Streams.h"
#include "platform/shell/DesktopServices.h"

#include <QLocale>

#include <charconv>
#include <cmath>

// Rounds first, then prints four fixed decimals and trims them: 12.5 gives "12.5000" and then
// "12.5", 100 gives "100.0000", "100." and then "100". Infinities and NaN come out as "0", because
// PDF has no notation for them.
std::string FormatPDFFloat(double value)
{
    if (!std::isfinite(value))
        return "0";
    double rounded = std::round(value * 10000.0) / 10000.0;
    // Catches tiny negatives too: -0.00004 rounds to negative zero, which would otherwise print as
    // "-0".
    if (rounded == 0)
        return "0";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 4);
    // A fixed form longer than the 64-byte buffer makes to_chars fail, and the number is then
    // written as "0".
    if (ec != std::errc())
        return "0";
    std::string s(buf, end);
    // The decimal point is always present here, so the trimming stops at it and cannot eat the
    // zeros of a whole number such as 100.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s;
}

std::string EscapePDFText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // A reader takes a bare CR inside a literal string for a line feed. Encrypted text can
        // hold any byte, so without this escape a byte of value 13 would decrypt wrongly.
        case '\r': out += "\\r"; break;
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

std::string IntToStrZeroPad(int64_t value, int width)
{
    std::string s = std::to_string(value);
    // Only pads, never cuts: 42 at width 10 becomes "0000000042", while a longer number keeps all
    // its digits.
    if (int(s.size()) < width)
        s.insert(0, size_t(width) - s.size(), '0');
    return s;
}

// ---- Actions --------------------------------------------------------------------------------

void TPDFAction::Prepare()
{
    // The number has to exist before any Save runs, because the action before this one in the
    // chain writes it in its /Next entry.
    if (ObjNumber < 1)
        ObjNumber = Document->NextObjectNumber();
    // Registering Next appends it to the list that EndDoc is walking, so the walk reaches it later
    // and a whole chain is registered link by link. AddAction ignores actions already listed,
    // which also ends a circular chain.
    if (Next)
        Document->AddAction(Next);
}

void TPDFURLAction::SetURL(const std::string& url)
{
    if (url.empty())
        throw TPDFException("URL cannot be empty");
    url_ = url;
}

void TPDFURLAction::Save(TPDFDocument& document)
{
    document.BeginObj(ObjNumber);
    // Encryption comes before escaping: the escapes belong to the file's syntax and must stay
    // readable around the encrypted bytes. BeginObj has settled ObjNumber by now, so the text is
    // encrypted under the number of the object that holds it.
    document.WriteString("/S /URI /URI (" + EscapePDFText(document.EncryptString(ObjNumber, url_)) + ")");
    if (Next)
        document.WriteString("/Next " + std::to_string(Next->ObjNumber) + " 0 R");
    document.EndDict();
    document.EndObj();
}

void TPDFJavaScriptAction::SetJavaScript(const std::string& script)
{
    if (script.empty())
        throw TPDFException("JavaScript cannot be empty");
    script_ = script;
}

void TPDFJavaScriptAction::Save(TPDFDocument& document)
{
    document.BeginObj(ObjNumber);
    document.WriteString("/S /JavaScript /JS (" + EscapePDFText(document.EncryptString(ObjNumber, script_)) + ")");
    if (Next)
        document.WriteString("/Next " + std::to_string(Next->ObjNumber) + " 0 R");
    document.EndDict();
    document.EndObj();
}

int TPDFActions::Add(std::unique_ptr<TPDFAction> action)
{
    // Prepare reaches the document through this pointer, so it is set before the action can be
    // found in the list.
    action->Document = &document_;
    items_.push_back(std::move(action));
    return int(items_.size()) - 1;
}

// Compares addresses, not contents: two actions with the same URL are separate entries.
int TPDFActions::IndexOf(const TPDFAction* action) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == action)
            return int(i);
    return -1;
}

// ---- Document information -------------------------------------------------------------------

TPDFDocInfo::TPDFDocInfo()
    : creationDate_(QDateTime::currentDateTime()), producer_("Lorvantica QN PDF writer")
{
}

// ---- Document -------------------------------------------------------------------------------

TPDFDocument::TPDFDocument() : fonts_(*this), images_(*this), actions_(*this) {}

TPDFDocument::~TPDFDocument()
{
    // A run still open is dropped like an aborted one: nothing half-written stays behind.
    if (generating_) {
        reset();
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove(tempFile_.Temporary, ec);
    }
}

// BeginDoc derives the file key from the passwords and options, and writeEncryption computes the
// owner entry again at the end. A change in between would leave entries that do not match the key
// the text was encrypted with.
void TPDFDocument::checkIdle() const
{
    if (generating_)
        throw TPDFException("Generation PDF file in progress");
}

void TPDFDocument::checkRun() const
{
    if (!generating_)
        throw TPDFException("Generation PDF file not activated");
}

void TPDFDocument::SetFileName(const std::string& value) { checkIdle(); fileName_ = value; }
void TPDFDocument::SetProtectionEnabled(bool value) { checkIdle(); protectionEnabled_ = value; }
void TPDFDocument::SetProtectionOptions(TPDFCtiptoOptions value) { checkIdle(); protectionOptions_ = value; }
void TPDFDocument::SetOwnerPassword(const std::string& value) { checkIdle(); ownerPassword_ = value; }
void TPDFDocument::SetUserPassword(const std::string& value) { checkIdle(); userPassword_ = value; }
void TPDFDocument::SetOnePass(bool value) { checkIdle(); onePass_ = value; }

// Destroys everything the run owned, so page, image and action pointers handed out earlier are
// invalid afterwards. It leaves generating_ and tempFile_ alone: callers still need the temporary
// name to remove the file, and end the run themselves.
void TPDFDocument::reset()
{
    xref_.clear();
    pagesNumber_ = catalogNumber_ = encryptNumber_ = 0;
    DocumentInfo.ObjNumber = 0;
    currentPage_ = nullptr;
    pages_.clear();
    images_.Clear();
    fonts_.Clear();
    actions_.Clear();
    openAction_ = nullptr;
    // Closes the file, which has to happen before it is removed or renamed on systems that refuse
    // either for an open file.
    stream_.reset();
}

void TPDFDocument::appendPage()
{
    pages_.push_back(std::make_unique<TPDFPage>(*this));
    // The pointer stays good as pages_ grows, since the vector moves only the owning pointers and
    // not the pages.
    currentPage_ = pages_.back().get();
    currentPage_->CreateCanvas();
}

void TPDFDocument::BeginDoc()
{
    checkIdle();
    reset();
    // "ddd dd-mm-yyyy hh:nn:ss.zzz" in the C locale: the identifier only has to differ per run.
    QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), "ddd dd-MM-yyyy hh:mm:ss.zzz");
    // Must precede the key, which is computed from this identifier.
    fileID_ = MD5Hex(fileName_ + stamp.toStdString());
    // -64 is 0xFFFFFFC0: the six low bits are clear and all others set. Each option then adds a
    // bit of its own; coPrint with coCopyInformation gives -64 + 4 + 16 = -44, or 0xFFFFFFD4.
    uint32_t p = uint32_t(-64);
    if (protectionOptions_ & coPrint) p += 4;
    if (protectionOptions_ & coModifyStructure) p += 8;
    if (protectionOptions_ & coCopyInformation) p += 16;
    if (protectionOptions_ & coModifyAnnotation) p += 32;
    permissions_ = p;
    // Clears the key of an earlier protected run when this one has no protection.
    fileKey_ = {};
    if (protectionEnabled_)
        fileKey_ = PDFFileKey(userPassword_, PDFOwnerEntry(ownerPassword_, userPassword_), permissions_, fileID_);

    // The run is written to a temporary file beside the target (beside a link's target), renamed
    // over the target by EndDoc, so a failed or aborted run never touches an earlier file.
    const TTemporaryFile temp = CreateTemporaryBeside(fileName_);
    try {
        stream_ = std::make_unique<TFileStream>(temp.Temporary, fmCreate);
    } catch (...) {
        // The run has not started yet, so neither Abort nor the destructor would remove this file.
        std::error_code ec;
        std::filesystem::remove(temp.Temporary, ec);
        throw;
    }
    tempFile_ = temp;
    WriteString(Version == v14 ? "%PDF-1.4" : "%PDF-1.3");
    // Set before the first page is made, so that if making it fails, Abort or the destructor can
    // still clean up the run.
    generating_ = true;
    // The object list is empty after reset, so the page tree gets number 1. Its body waits until
    // EndDoc, when all the pages are known.
    pagesNumber_ = NextObjectNumber();
    appendPage();
}

void TPDFDocument::NewPage()
{
    checkRun();
    currentPage_->CloseCanvas();
    // In one-pass mode the finished page is written now. Otherwise only its images are, and EndDoc
    // writes the page itself.
    if (onePass_)
        currentPage_->Save();
    else
        currentPage_->SaveImages();
    appendPage();
}

int TPDFDocument::AddImage(const TGraphic& graphic, int kind)
{
    checkRun();
    images_.Add(graphic, kind);
    // The index is the one ShowImage takes; images are only appended during a run, so it stays
    // valid until the run ends.
    return images_.Count() - 1;
}

int TPDFDocument::AddImage(std::unique_ptr<TPDFImage> image)
{
    checkRun();
    images_.Add(std::move(image));
    return images_.Count() - 1;
}

void TPDFDocument::AddAction(TPDFAction* action)
{
    checkRun();
    if (!action || actions_.IndexOf(action) >= 0)
        return;
    // An action reached through a chain is owned by whoever made it until it is registered here.
    actions_.Add(std::unique_ptr<TPDFAction>(action));
    // Numbered at once, so other objects can refer to the action before its body is written.
    if (action->ObjNumber < 1)
        action->ObjNumber = NextObjectNumber();
}

TPDFAction* TPDFDocument::AddAction(std::unique_ptr<TPDFAction> action)
{
    checkRun();
    TPDFAction* raw = action.get();
    if (actions_.IndexOf(raw) >= 0) {
        // The list already owns this action. Letting the second unique_ptr delete it would leave
        // the list with a dangling pointer.
        action.release();
        return raw;
    }
    AddAction(action.release());
    return raw;
}

TPDFJavaScriptAction* TPDFDocument::AddJavaScript(std::unique_ptr<TPDFJavaScriptAction> action)
{
    checkRun();
    TPDFJavaScriptAction* raw = action.get();
    // The newest script becomes the open action and leads to the previous one: after adding A and
    // then B, B runs first and A follows through /Next. The action must not be null, and its Next
    // is replaced here.
    raw->Next = openAction_;
    openAction_ = raw;
    AddAction(std::unique_ptr<TPDFAction>(action.release()));
    return raw;
}

void TPDFDocument::WriteString(std::string_view text, bool lineEnd)
{
    stream_->WriteBuffer(text.data(), int64_t(text.size()));
    if (lineEnd)
        stream_->WriteBuffer("\r\n", 2);
}

void TPDFDocument::WriteBytes(const void* data, size_t size)
{
    stream_->WriteBuffer(data, int64_t(size));
}

int TPDFDocument::NextObjectNumber()
{
    // Holds the place of an offset that BeginObj fills in; object n has entry n - 1. Every number
    // handed out must be begun before the trailer, or the table lists it at offset 0.
    xref_.push_back(0);
    return int(xref_.size());
}

void TPDFDocument::BeginObj(int& number)
{
    // The number goes back through the reference, so the caller can use it for encryption and for
    // references to the object.
    if (number < 1)
        number = NextObjectNumber();
    if (number > int(xref_.size()))
        throw TPDFException("Out of range");
    // The offset has to be taken before the header is written, as the cross-reference table must
    // point at the object number itself.
    xref_[size_t(number) - 1] = stream_->Position();
    WriteString(std::to_string(number) + " 0 obj");
    WriteString("<<", false);
}

std::string TPDFDocument::EncryptString(int objectNumber, std::string text) const
{
    return EncryptPDFString(protectionEnabled_, fileKey_, objectNumber, std::move(text));
}

void TPDFDocument::EncryptStream(int objectNumber, std::vector<uint8_t>& data) const
{
    EncryptPDFStream(protectionEnabled_, fileKey_, objectNumber, data);
}

void TPDFDocument::writeInfo()
{
    int& n = DocumentInfo.ObjNumber;
    // Forces a fresh number. Since n refers to DocumentInfo.ObjNumber, BeginObj stores it where
    // the lambda below and writeTrailer read it.
    n = 0;
    BeginObj(n);
    auto value = [&](const char* key, const std::string& text) {
        WriteString(std::string(key) + "(" + EscapePDFText(EncryptString(n, text)) + ")");
    };
    value("/Creator ", DocumentInfo.Creator);
    // The date is taken when the document object is constructed, so later runs repeat it unless
    // SetCreationDate is called.
    value("/CreationDate ", "D:" + QLocale::c().toString(DocumentInfo.CreationDate(), "yyyyMMddhhmmss").toStdString());
    value("/Producer ", DocumentInfo.Producer());
    value("/Author ", DocumentInfo.Author);
    value("/Title ", DocumentInfo.Title);
    value("/Subject ", DocumentInfo.Subject);
    value("/Keywords ", DocumentInfo.Keywords);
    EndDict();
    EndObj();
}

void TPDFDocument::writeCatalog()
{
    BeginObj(catalogNumber_);
    WriteString("/Type /Catalog");
    WriteString(" /Pages " + std::to_string(pagesNumber_) + " 0 R");
    // The order must match TPageLayout, whose value is the index; the mask keeps it within the
    // four names. The page modes below work the same way.
    static const char* const layouts[] = {"/SinglePage", "/OneColumn", "/TwoColumnLeft", "/TwoColumnRight"};
    WriteString(std::string("/PageLayout ") + layouts[PageLayout & 3]);
    if (ViewerPreferences) {
        WriteString("/ViewerPreferences <<");
        if (ViewerPreferences & vpHideToolBar) WriteString("/HideToolbar true");
        if (ViewerPreferences & vpHideMenuBar) WriteString("/HideMenubar true");
        if (ViewerPreferences & vpHideWindowUI) WriteString("/HideWindowUI true");
        if (ViewerPreferences & vpFitWindow) WriteString("/FitWindow true");
        if (ViewerPreferences & vpCenterWindow) WriteString("/CenterWindow true");
        WriteString(">>");
    }
    static const char* const modes[] = {"/UseNone", "/UseOutlines", "/UseThumbs", "/FullScreen"};
    WriteString(std::string("/PageMode ") + modes[PageMode & 3]);
    if (openAction_)
        WriteString("/OpenAction " + std::to_string(openAction_->ObjNumber) + " 0 R");
    EndDict();
    EndObj();
}

void TPDFDocument::writeEncryption()
{
    // Gives the same entry as in BeginDoc, because the passwords cannot change during a run.
    TPDFPasswordEntry owner = PDFOwnerEntry(ownerPassword_, userPassword_);
    TPDFPasswordEntry user = PDFUserEntry(fileKey_);
    BeginObj(encryptNumber_);
    WriteString("/Filter /Standard");
    WriteString("/V 1");
    WriteString("/R 2");
    WriteString("/P " + std::to_string(permissions_));
    // The entry is 32 raw bytes that may include zeros, hence the explicit length. It is escaped
    // but not encrypted, since a reader needs it to work out the key.
    WriteString("/O (" + EscapePDFText(std::string_view(reinterpret_cast<const char*>(owner.data()), 32)) + ")");
    WriteString("/U (" + EscapePDFText(std::string_view(reinterpret_cast<const char*>(user.data()), 32)) + ")");
    EndDict();
    EndObj();
}

void TPDFDocument::writeTrailer()
{
    WriteString("%This PDF file created by Lorvantica Varnel.");
    // Taken before "xref" is written, because startxref must give the position of that keyword.
    int64_t start = stream_->Position();
    WriteString("xref");
    // One more than the objects in use, for the free entry 0 on the next line.
    WriteString("0 " + std::to_string(xref_.size() + 1));
    WriteString("0000000000 65535 f");
    std::string table;
    // Each entry must be exactly 20 bytes with its line end, as readers seek by entry number.
    // Offset 1234 gives "0000001234 00000 n" plus CR LF.
    for (int64_t offset : xref_)
        table += IntToStrZeroPad(offset, 10) + " 00000 n\r\n";
    WriteString(table, false);
    WriteString("trailer");
    WriteString("<<");
    WriteString("/Size " + std::to_string(xref_.size() + 1));
    WriteString("/Root " + std::to_string(catalogNumber_) + " 0 R");
    WriteString("/Info " + std::to_string(DocumentInfo.ObjNumber) + " 0 R");
    if (protectionEnabled_)
        WriteString("/Encrypt " + std::to_string(encryptNumber_) + " 0 R");
    WriteString("/ID [<" + fileID_ + "><" + fileID_ + ">]");
    WriteString(">>");
    WriteString("startxref");
    WriteString(std::to_string(start));
    WriteString("%%EOF");
}

void TPDFDocument::EndDoc()
{
    checkRun();
    try {
        currentPage_->CloseCanvas();
        if (onePass_)
            currentPage_->Save();
        writeInfo();
        // Count is read again on each pass because Prepare may append chained actions. All numbers
        // are settled here, before the Save loop writes references to them.
        for (int i = 0; i < actions_.Count(); ++i)
            actions_.ActionAt(i).Prepare();
        BeginObj(pagesNumber_);
        WriteString("/Type /Pages");
        WriteString("/Kids [");
        // Only page numbers are needed here, so the pages themselves may already be written or
        // still follow. The order of pages_ is the reading order.
        for (auto& page : pages_)
            WriteString(std::to_string(page->ObjNumber()) + " 0 R");
        WriteString("]");
        WriteString("/Count " + std::to_string(pages_.size()));
        EndDict();
        EndObj();
        if (!onePass_)
            for (auto& page : pages_)
                page->Save();
        for (int i = 0; i < actions_.Count(); ++i)
            actions_.ActionAt(i).Save(*this);
        writeCatalog();
        if (protectionEnabled_)
            writeEncryption();
        // Runs before the font dictionaries, which need to know by then whether and where each
        // font file was written.
        fonts_.SaveFontFiles();
        for (int i = 0; i < fonts_.Count(); ++i)
            fonts_.FontAt(i).Save(*this);
        for (int i = 0; i < images_.Count(); ++i)
            images_.ImageAt(i).Save(*this);
        writeTrailer();
        stream_->Flush();
        // Closes the finished file before it is renamed over the target.
        stream_.reset();
        CommitTemporary(tempFile_, fileName_);
    } catch (...) {
        // generating_ is still true, so Abort accepts the call even when the commit itself failed
        // and the stream is already closed.
        Abort();
        throw;
    }
    reset();
    generating_ = false;
    // Comes after the run has ended, so a problem in opening the viewer cannot discard the
    // finished file.
    if (AutoLaunch)
        DesktopServices::OpenDefault(fileName_);
}

void TPDFDocument::Abort()
{
    checkRun();
    // Closes the stream before the file is removed; the removal ignores errors, so a file that is
    // already gone does no harm.
    reset();
    std::error_code ec;
    std::filesystem::remove(tempFile_.Temporary, ec);
    generating_ = false;
}
