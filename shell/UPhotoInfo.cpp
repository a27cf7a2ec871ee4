/*
 * Fills a tabbed dialog with what is known about one picture and lets the user edit its JPEG
 * comment. The first show event runs FormShow, which resets every page, reads the metadata once
 * through the shared reader and has the Show methods list what that reader found, so they depend
 * on that earlier read. The comment is kept twice: as raw bytes in comment_ and as the memo's text
 * in shownText_. Closing goes through done, which compares the memo with both and rewrites the
 * file's comment just when the user really changed it.
 */
#include "shell/UPhotoInfo.h"

#include "formats_ext/metadata/ExifData.h"
#include "formats_ext/metadata/IptcData.h"
#include "imaging/JPEGComment.h"
#include "widgets/Guard.h"
#include "widgets/MessageText.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The LoadFormat value for which the comment page is shown, the memo can be edited and a
// write-back may happen.
constexpr int kJPEGLoadFormat = 3;

// CR LF and lone CR as LF: the memo shows every line end as LF.
std::string UnifiedLineEnds(const std::string& text)
{
    // For example, the bytes "a\r\nb\rc" become "a\nb\nc": the LF after a CR is skipped so that
    // the pair counts as one line end.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Windows-1252 at 0x80..0x9F; the five holes keep their C1 code points so every byte comes back.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A comment is UTF-8 when its bytes are; any other is the 8-bit Windows text.
QString DecodeComment(const std::string& bytes, bool& utf8)
{
    // Stateless makes a sequence cut off at the end an error instead of state kept for a next
    // call. The conversion runs when the result is assigned to text, so hasError has to be asked
    // after that line.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    utf8 = !decoder.hasError();
    if (utf8)
        return text;
    text.clear();
    // Each byte gives exactly one character: 0x80 becomes U+20AC through the table, while 0xE9
    // lies outside the table's range and becomes U+00E9 directly.
    for (unsigned char c : bytes)
        text += QChar(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char16_t(c));
    return text;
}

// Back to the comment's own encoding; a Windows comment that gained a character the code page
// lacks is written as UTF-8 rather than losing it.
std::string EncodeComment(const QString& text, bool utf8)
{
    if (utf8)
        return text.toStdString();
    std::string out;
    out.reserve(size_t(text.size()));
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            out += char(u);
            continue;
        }
        // The position in the table gives the byte back: U+0178 is entry 31, so it becomes 0x80 +
        // 31 = 0x9F. One character not found here switches the whole text to UTF-8, since a mix of
        // both encodings could not be decoded again.
        const auto* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), u);
        if (hit == std::end(kCp1252High))
            return text.toStdString();
        out += char(0x80 + (hit - kCp1252High));
    }
    return out;
}

// The memo's text as typed: toPlainText would turn no-break spaces into plain ones.
QString MemoText(const QPlainTextEdit* memo)
{
    // The raw text separates the memo's lines with U+2029, which has to become LF before the text
    // is encoded or compared.
    return memo->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
}

// With sorting on, items take their alphabetical place as they are added; with it off, they keep
// the order of insertion.
QListWidget* List(QWidget* page, bool sorted)
{
    auto* l = new QListWidget(page);
    l->setSortingEnabled(sorted);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(l);
    return l;
}

} // namespace

// Returns a reference to one handler shared by all dialogs, so assigning to it replaces the
// message box for every later error.
std::function<void(QWidget*, const std::string&)>& TPhotoInfo::ErrorHandler()
{
    static std::function<void(QWidget*, const std::string&)> handler = [](QWidget* parent, const std::string& m) {
        ShowTextMessage(parent, "Lorvantica QN", m, QMessageBox::Critical);
    };
    return handler;
}

TPhotoInfo::TPhotoInfo(QWidget* parent) : QDialog(parent)
{
    setObjectName("PhotoInfo");
    setWindowTitle("Image Info");
    resize(520, 460);
    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    Basic = new QWidget(Pages);
    Exif = new QWidget(Pages);
    Iptc = new QWidget(Pages);
    Comment = new QWidget(Pages);
    BasicList = List(Basic, false);
    ExifList = List(Exif, true);
    IptcList = List(Iptc, true);
    Memo = new QPlainTextEdit(Comment);
    (new QVBoxLayout(Comment))->addWidget(Memo);
    Pages->addTab(Basic, "Basic");
    Pages->addTab(Exif, "EXIF");
    Pages->addTab(Iptc, "IPTC");
    Pages->addTab(Comment, "JPEG Comment");
    layout->addWidget(Pages);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

TPhotoInfo::~TPhotoInfo() = default;

void TPhotoInfo::setPageVisible(QWidget* page, bool visible)
{
    // Ctrl+Tab and the tab bar's arrow keys step over disabled pages only, not over hidden ones.
    const int index = Pages->indexOf(page);
    Pages->setTabVisible(index, visible);
    Pages->setTabEnabled(index, visible);
}

void TPhotoInfo::showEvent(QShowEvent* e)
{
    Guard::Run(this, [&] {
        QDialog::showEvent(e);
        // A dialog that is hidden and shown again is not refilled, as that would throw away an
        // edit in the memo.
        if (!shown_) {
            shown_ = true;
            FormShow();
        }
    });
}

void TPhotoInfo::FormShow()
{
    // Everything is reset before the early return below, so a missing or empty file name leaves
    // empty lists and an empty memo, with the EXIF and IPTC pages hidden.
    comment_.clear();
    commentUtf8_ = true;
    shownText_.clear();
    BasicList->clear();
    ExifList->clear();
    IptcList->clear();
    Memo->clear();
    setPageVisible(Exif, false);
    setPageVisible(Iptc, false);
    const bool jpeg = LoadFormat == kJPEGLoadFormat;
    setPageVisible(Comment, jpeg);
    Memo->setReadOnly(!jpeg);
    std::error_code ec;
    if (FileName.empty() || !std::filesystem::is_regular_file(FileName, ec))
        return;
    TimgData& reader = MetadataReader();
    reader.ListMode = 255;
    reader.ReadMetadata(FileName);
    ShowBasicInfo();
    ShowExifInfo();
    ShowIptcInfo();
    // This runs after ShowExifInfo because that method may put a comment of its own into the memo;
    // for a JPEG the comment's bytes read here replace it.
    if (jpeg) {
        comment_ = ReadJPEGCommentText(FileName);
        Memo->setPlainText(DecodeComment(comment_, commentUtf8_));
    }
    // Taken from the memo rather than from the decoded string, so that whatever the editor does to
    // the text on loading is not mistaken for an edit later.
    shownText_ = MemoText(Memo);
}

void TPhotoInfo::ShowBasicInfo()
{
    // The size and colour depth come from the fields the caller set; just the name is derived from
    // the file's path.
    BasicList->addItem(qs("File name: " + std::filesystem::path(FileName).filename().string()));
    BasicList->addItem(qs("Width: " + std::to_string(PictureWidth)));
    BasicList->addItem(qs("Height: " + std::to_string(PictureHeight)));
    BasicList->addItem("Bits per Pixel: " + LabelShown(ColorDepth));
}

void TPhotoInfo::ShowExifInfo()
{
    TimgData& reader = MetadataReader();
    TImageInfo* exif = reader.ExifObj();
    if (!reader.ExifFound() || !exif)
        return;
    setPageVisible(Exif, true);
    Pages->setCurrentWidget(Exif);
    ExifList->addItem(exif->MotorolaOrder ? "Byte Order: Motorola" : "Byte Order: Intel");
    // NextTagOfGroup advances a cursor held by the EXIF object, so each group has to start with a
    // reset.
    auto listGroup = [&](int group) {
        exif->ResetTagCursor();
        TTagEntry tag;
        while (exif->NextTagOfGroup(group, tag))
            ExifList->addItem(qs(tag.Desc + ": " + tag.Data));
    };
    listGroup(0);
    if (exif->MakerNoteDecoded)
        listGroup(1);
    if (reader.CommentFound())
        Memo->setPlainText(qs(reader.CommentText()));
    // These three are looked up by tag name and listed under labels of their own; a tag without
    // text adds no line.
    for (auto [label, tag] : {std::pair{"Widest Aperture: ", "MaxApertureValue"},
                              std::pair{"Response Time: ", "ShutterSpeedValue"},
                              std::pair{"Light Meter mode: ", "MeteringMode"}}) {
        const std::string text = exif->TagTextByName(tag);
        if (!text.empty())
            ExifList->addItem(qs(label + text));
    }
}

void TPhotoInfo::ShowIptcInfo()
{
    TimgData& reader = MetadataReader();
    // The datasets are listed from the raw segment, so both the segment and the IPTC object must
    // exist before the page is shown.
    const tSection* segment = reader.IptcFound() ? reader.Section(reader.IptcSegment) : nullptr;
    if (!segment || !reader.IptcObj())
        return;
    setPageVisible(Iptc, true);
    for (const std::string& line : reader.IptcObj()->ListDatasets(segment->Data))
        IptcList->addItem(qs(line));
}

void TPhotoInfo::WriteBackComment()
{
    std::error_code ec;
    if (LoadFormat != kJPEGLoadFormat || FileName.empty() || !std::filesystem::is_regular_file(FileName, ec))
        return;
    // Only an edit counts: the memo shows every line end as LF, and bytes that are not UTF-8 as
    // their Windows characters, neither of which is a change.
    const QString text = MemoText(Memo);
    if (text == shownText_)
        return;
    // The encoded bytes are compared as well, with line ends unified on both sides, because
    // comment_ may hold CR LF where the memo has LF.
    std::string memo = EncodeComment(text, commentUtf8_);
    if (UnifiedLineEnds(memo) == UnifiedLineEnds(comment_))
        return;
    // One CR LF in the old comment is enough to write every line end that way: "a\nb" goes out as
    // "a\r\nb". Otherwise line ends are written as LF.
    if (comment_.find("\r\n") != std::string::npos) {
        std::string crlf;
        for (char c : memo)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        memo = crlf;
    }
    WriteJPEGComment(FileName, memo);
    // Reached only when the writer did not throw, so after a failure KeptComment still returns the
    // old bytes.
    comment_ = memo;
}

void TPhotoInfo::done(int result)
{
    Guard::Run(this, [&] {
        // Set before the attempt, so the write-back is tried once per dialog. A failure is
        // reported and the dialog closes all the same.
        if (!written_) {
            written_ = true;
            try {
                WriteBackComment();
            } catch (const std::exception& e) {
                ErrorHandler()(this, e.what());
            }
        }
        QDialog::done(result);
    });
}
