#include "shell/UPhotoInfo.h"

#include "formats_ext/metadata/ExifData.h"
#include "formats_ext/metadata/IptcData.h"
#include "imaging/JPEGComment.h"
#include "widgets/Guard.h"
#include "widgets/MessageText.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kJPEGLoadFormat = 3;

// CR LF and lone CR as LF: the memo shows every line end as LF.
std::string UnifiedLineEnds(const std::string& text)
{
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

QListWidget* List(QWidget* page, bool sorted)
{
    auto* l = new QListWidget(page);
    l->setSortingEnabled(sorted);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(l);
    return l;
}

} // namespace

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

void TPhotoInfo::setPageVisible(QWidget* page, bool visible) { Pages->setTabVisible(Pages->indexOf(page), visible); }

void TPhotoInfo::showEvent(QShowEvent* e)
{
    Guard::Run(this, [&] {
        QDialog::showEvent(e);
        if (!shown_) {
            shown_ = true;
            FormShow();
        }
    });
}

void TPhotoInfo::FormShow()
{
    comment_.clear();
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
    if (jpeg) {
        comment_ = ReadJPEGCommentText(FileName);
        Memo->setPlainText(qs(comment_));
    }
}

void TPhotoInfo::ShowBasicInfo()
{
    BasicList->addItem(qs("File name: " + std::filesystem::path(FileName).filename().string()));
    BasicList->addItem(qs("Width: " + std::to_string(PictureWidth)));
    BasicList->addItem(qs("Height: " + std::to_string(PictureHeight)));
    BasicList->addItem(qs("Bits per Pixel: " + ColorDepth));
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
    std::string memo = Memo->toPlainText().toStdString();
    // The memo turned every line end into LF; that alone is no change.
    if (UnifiedLineEnds(memo) == UnifiedLineEnds(comment_))
        return;
    if (comment_.find("\r\n") != std::string::npos) {
        std::string crlf;
        for (char c : memo)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        memo = crlf;
    }
    WriteJPEGComment(FileName, memo);
    comment_ = memo;
}

void TPhotoInfo::done(int result)
{
    Guard::Run(this, [&] {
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
