// The wizard "Create PDF Document": kind of PDF, pictures and output, compression, slide-show
// options, then the export with its progress. The export itself is TPDFExport.
#pragma once

#include "publishing/PDFExport.h"
#include "widgets/DictionaryCollection.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class TColorPanel;

class TPDFForm : public QDialog {
    Q_OBJECT
public:
    // The pages in their order.
    enum TPage { pgPDFType, pgSelectImages, pgPDFOptions, pgSlideShowOptions, pgFinish };

    explicit TPDFForm(QWidget* parent = nullptr);
    ~TPDFForm() override;

    QWidget* InfoPanel;
    QLabel* ImageTitle;
    QLabel* InfoLabel;
    QWidget* ButtonsPanel;
    QPushButton *Cancel, *Next, *Back;
    QStackedWidget* Pages;
    QRadioButton *RSlideShow, *RAll, *ROne;
    QLabel* MoreImages;
    QLineEdit* Path;
    QPushButton* BBrowse;
    QGroupBox* CompressionGroup;
    QRadioButton *CompressionFlate, *CompressionJPEG;
    QGroupBox* JPEGQuality;
    QSlider* JPEG_Factor;
    QSpinBox* JPEG_FactorSpin;
    QLabel *JPEGMin, *JPEGMax, *JPEGPercent;
    QRadioButton *RManual, *RAuto;
    QLabel* Label1;
    QSpinBox* Sec;
    TColorPanel* BkColor;
    QCheckBox* CRepeat;
    QCheckBox* CTransition;
    QLabel* Effect;
    QComboBox* TransitionType;
    QLabel* ProgressLabel;
    QProgressBar* ProgressBar;
    QPushButton* BLaunch;
    // Pictures left out and why an export failed.
    QPlainTextEdit* Report;

    // The export and its writer `PDF`.
    TPDFExport Exporter;
    // The pictures: key and value the path, in the order given.
    TDictionary ImageList;
    // Replaces an empty output path; the user's documents folder unless set otherwise.
    std::string DocumentsFolder;
    // The image picker: started with the list's keys, true on OK with its list in `result`.
    std::function<bool(const std::vector<std::string>& keys, TDictionary& result)> SelectImages;

    void AddImageFile(const std::string& path);
    void AddImageFiles(const std::vector<std::string>& paths);

    int ImageKind() const { return imageKind_; }
    const TPDFExportResult& Result() const { return result_; }
    bool Exporting() const { return exporting_; }

    void NextClick();
    void BackClick();
    void MoreImagesClick();
    void BBrowseClick();
    void BLaunchClick();
    void RClick();
    void BkColorMouseUp();
    void CompressionGroupClick();
    void JPEG_FactorChange();
    void JPEG_FactorSpinChange();
    void CTransitionClick();

public slots:
    // Nothing closes the wizard while an export runs.
    void reject() override;

private:
    void showPage();
    void runExport();
    TPDFExportOptions exportOptions() const;

    int imageKind_ = 1;
    // The save dialog's file name (without folder).
    std::string saveFileName_ = "Presentation";
    bool exporting_ = false;
    TPDFExportResult result_;
};
