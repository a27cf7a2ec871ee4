// The photo-info dialog "Image Info": basic data, the EXIF and maker-note tags, the IPTC datasets
// and the JPEG comment, which is written back when the user changed it.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QListWidget;
class QPlainTextEdit;
class QTabWidget;

class TPhotoInfo : public QDialog {
    Q_OBJECT
public:
    explicit TPhotoInfo(QWidget* parent = nullptr);
    ~TPhotoInfo() override;

    // Set before the dialog is shown.
    std::string FileName;
    int LoadFormat = 0;
    int PictureWidth = 0, PictureHeight = 0;
    std::string ColorDepth;

    QTabWidget* Pages;
    QWidget *Basic, *Exif, *Iptc, *Comment;
    QListWidget *BasicList, *ExifList, *IptcList;
    QPlainTextEdit* Memo;

    // Fills the pages from the file (run when the dialog is shown).
    void FormShow();
    void ShowBasicInfo();
    void ShowExifInfo();
    void ShowIptcInfo();
    // Writes the memo into the JPEG when its text differs from the comment read (line endings
    // aside); an empty memo removes the comment. Raises the comment writer's errors.
    void WriteBackComment();
    const std::string& KeptComment() const { return comment_; }

    // Where an error of the write-back is reported while the dialog closes; the default shows a
    // message box.
    static std::function<void(QWidget* parent, const std::string& message)>& ErrorHandler();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::string comment_;    // the comment's bytes as read
    bool commentUtf8_ = true; // false: the bytes are Windows-1252
    QString shownText_;       // what the memo showed once filled
    bool shown_ = false;
    bool written_ = false;
    void setPageVisible(QWidget* page, bool visible);
};
