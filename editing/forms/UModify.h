// The modal dialog "Tuning Wizard": a picture from one of four sources (the current picture, the
// scanner, a raw pixel file, the clipboard) taken through negative, gamma, colour, noise and style
// steps one page at a time with a preview, and handed back at the end.
#pragma once

#include "editing/GR32_ClassicFilters.h"
#include "editing/TuningSteps.h"
#include "imaging/RawImage.h"
#include "platform/scanner/Scanner.h"
#include "platform/graphics32/GR32.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class TImage32;

class TModification : public QDialog {
    Q_OBJECT
public:
    explicit TModification(QWidget* parent = nullptr);
    ~TModification() override;
    // Said when "Finish" has no picture to hand back (a raw source without width or height, or
    // no picture handed in).
    static constexpr const char* kNoPictureMessage =
        "There is no picture to hand back (a raw image needs a width and a height).";

    TUserFilter Filter;
    TBitmap32 Source, Work;
    TRAW RawReader;
    std::string RawFileName;
    int PanX = 0, PanY = 0, DownX = 0, DownY = 0;
    bool Dirty = false;

    // What the wizard asks of the desktop; tests replace them.
    // The scanner: false with the reason when no device can be used or the scan failed; true
    // otherwise, with the acquired picture (left empty when the user chose no source or
    // cancelled). By default SANE's devices through ChooseScanner and ScannerSettings, the scan
    // under a progress window with Cancel.
    std::function<bool(TBitmap32& picture, std::string& message)> Scan;
    // The source chooser of the scanner by default; false when cancelled.
    std::function<bool(const std::vector<TScannerDevice>& devices, int& index)> ChooseScanner;
    // The device's settings dialog by default; false when cancelled.
    std::function<bool(const TScannerDevice& device, TScanSettings& settings)> ScannerSettings;
    std::function<bool()> ClipboardHasBitmap;
    // The clipboard's picture with its alpha.
    std::function<bool(TBitmap32& picture)> PasteFromClipboard;
    // The raw file to open; false when cancelled.
    std::function<bool(std::string& fileName)> AskRawFileName;
    std::function<void(const std::string& text)> ShowMessage;

    void SetImage(const TBitmap32& picture);
    void UpdatePreview();
    void ApplyStep(TBitmap32& bitmap);
    // The picture handed back.
    const TBitmap32& Result() const { return Work; }
    int Page() const;
    TTuningSettings Settings() const;

    // Handlers.
    void NextClick();
    void BackClick();
    void SrcBoxChange();
    void AcquireBtnClick();
    void TwainTwainAcquire(const TBitmap32& picture);
    void Button2Click();
    void RawGroupClick();
    void EffectClick() { UpdatePreview(); }
    void RemoveNoiseBoxClick();
    void GammaBarChange();
    void ImageMouseDown(int x, int y);
    void ImageMouseUp(int x, int y);

    QLabel* InfoLabel;
    TImage32* Image;
    QStackedWidget* Pages;
    QPushButton *BackBtn, *NextBtn, *CancelBtn;
    QComboBox* SrcBox;
    QPushButton *AcquireBtn, *OpenBtn;
    QCheckBox* FlipBox;
    QRadioButton* FormatRadios[5];
    QLineEdit *RawWidth, *RawHeight, *RawStart;
    QCheckBox* InvertBox;
    QSlider* GammaBar;
    QLineEdit* GammaValue;
    TImage32* GammaImage;
    QCheckBox *AutoContrastBox, *AutoEnhanceBox;
    QSlider *HueBar, *SaturationBar, *LightnessBar;
    TImage32 *HSL1, *HSL2;
    QCheckBox *OptimizeBox, *RemoveNoiseBox, *AntialiasBox, *HorizontalBox;
    QRadioButton *NormalRadio, *GrayRadio, *ClassicRadio;
    QCheckBox* FullPreviewBox;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build();
    void showPage(int page);
    void sizePreviewToView();
    // The picture handed in, for "This Image" after another source was chosen.
    TBitmap32 original_;
};
