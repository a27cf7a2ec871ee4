// The save-options dialog: one page per format with options (ADA, JPEG, JPEG 2000, TIFF), a
// before/after preview of the choice that can be dragged, and either writing the file itself or
// only collecting the options (batch convert).
#pragma once

#include "imaging/SaveOptions.h"
#include "platform/classlib/Graphics.h"

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;

// A picture view that reports where a mouse button went down and came up.
class TPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewView(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }

signals:
    void Pressed(QPoint point);
    void Released(QPoint point);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage image_;
};

class TSaveForm : public QDialog {
    Q_OBJECT
public:
    explicit TSaveForm(QWidget* parent = nullptr);
    ~TSaveForm() override;

    void SetWriteMode(bool write);
    // The target, as the caller confirmed it. A format page that changes its extension aims at
    // another file: Save asks before replacing that one when it exists.
    void SetFileName(const std::string& fileName);
    // 1 ADA, 3 JPEG, 4 JPEG 2000, 6 TIFF select their page; other codes leave it. The file name
    // stays as it is.
    void SetFormat(int saveCode);
    // The segments and comment a JPEG written by the dialog carries over from the picture's file.
    void SetCarried(const TSaveOptions& carried)
    {
        options_.JPEGSegments = carried.JPEGSegments;
        options_.JPEGComment = carried.JPEGComment;
    }
    // How many frames of kind a write over a target destroys (none when not given).
    void SetFramesLost(std::function<int(const std::string& target)> framesLost, std::string kind)
    {
        framesLost_ = std::move(framesLost);
        frameKind_ = std::move(kind);
    }
    void SetImage(const TGraphic& graphic);
    void CollectOptions();
    // The writer of the current save code on bitmap. In write mode the target is replaced only
    // after the writer succeeded; in preview ADA and JPEG decode back into bitmap, JPEG 2000 and
    // TIFF empty it.
    void WriteFile(TBitmap& bitmap);
    void UpdatePreview();

    const TSaveOptions& Options() const { return options_; }
    const std::string& FileName() const { return fileName_; }
    int SaveCode() const { return saveCode_; }
    QPoint DragOffset() const { return dragOffset_; }
    bool WriteMode() const { return writeMode_; }

    // Where a writer's failure during Save is reported; the dialog stays open. The default shows
    // a message box.
    static std::function<void(QWidget* parent, const std::string& message)>& ErrorHandler();
    // Asks before Save replaces a file the caller did not confirm (true: replace it). The default
    // is AskSaveOver.
    static std::function<bool(QWidget* parent, const std::string& question)>& ReplaceHandler();

    QTabWidget* Pages;
    QLabel* TitleSave;
    TPreviewView* SrcImg;
    TPreviewView* DstImg;
    QPushButton* BSave;
    QPushButton* BCancel;
    // ADA page
    QCheckBox* ADA_Alpha;
    QComboBox* ADA_Model;
    QComboBox* ADA_Codec;
    QComboBox* ADA_ChannelSize;
    QSlider* ADA_JPEGFactor;
    QSpinBox* ADA_JPEGSpin;
    QCheckBox* ADA_Progressive;
    // JPEG page
    QSlider* JPEG_Factor;
    QSpinBox* JPEG_Spin;
    QCheckBox* JPEG_Progressive;
    // JPEG 2000 page
    QSlider* J2K_Factor;
    QSpinBox* J2K_Spin;
    // TIFF page
    QButtonGroup* TIFFCompression;
    QCheckBox* TIFF_Alpha;

private:
    void pageChanged(int page);
    void refreshTitle();
    void saveClicked();
    void linkSpin(QSlider* slider, QSpinBox* spin, int factor);

    TBitmap picture_;
    QImage drawCopy_;  // the picture as drawn: alpha blended over white
    TBitmap work_;
    bool preview_ = false;
    bool writeMode_ = true;
    bool settingFormat_ = false;
    // False when the user keeps the file the dialog would write over.
    bool mayWrite();
    std::string fileName_;
    std::string confirmedName_;
    std::function<int(const std::string&)> framesLost_;
    std::string frameKind_;
    int saveCode_ = 0;
    QPoint dragStart_;
    QPoint dragOffset_;
    TSaveOptions options_ = TSaveOptions::Defaults();
};

// The dialog while it exists.
extern TSaveForm* SaveForm;

// The question before a save replaces target: it names the frames (pages, images) of the file the
// program could not hold that will be lost, or says that the file exists.
std::string ReplaceQuestion(const std::string& target, int framesLost, const std::string& frameKind);
// Shows such a question with "Save" and "Cancel" (Cancel and Esc keep the file); true for Save.
bool AskSaveOver(QWidget* parent, const std::string& question);

// Makes TImages ask through this dialog when it saves ADA, JPEG, JPEG 2000 or TIFF with
// AskOptions set. The main window calls it once.
void InstallSaveDialog();

// The rate text of a JPEG 2000 slider position: position / 10000 in the shortest form, with a
// point whatever the locale ("0.0756" for 756).
std::string J2KRateText(int sliderPosition);
