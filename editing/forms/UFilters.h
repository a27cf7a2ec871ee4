// The modal dialog "Effect Browser": the twenty effects with their pages of settings, a before
// and after preview of a view-sized part of the picture, effects that accumulate with
// "Change && Apply", and the work picture handed back on OK.
#pragma once

#include "editing/BrowserEffects.h"
#include "editing/GR32_ClassicFilters.h"
#include "platform/classlib/Graphics.h"
#include "platform/graphics32/GR32.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class TColorPanel;
class TExtListBox;
class TImage32;
class TRealSpinEdit;

class TFB : public QDialog {
    Q_OBJECT
public:
    explicit TFB(QWidget* parent = nullptr);
    ~TFB() override;

    TBitmap32 Source, Work;
    // An effect applied to Work turned or flipped it.
    bool Turned = false;
    TUserFilter Filter;
    int AppliedEffect = 0;
    int PanX = 0, PanY = 0, DownX = 0, DownY = 0;
    TColor TintColor = -1;
    double AspectRatio = 0;

    // Asks for a colour starting at the given one; false when cancelled. Tests replace it.
    std::function<bool(TColor& color)> ChooseColor;
    // Reports an error (a colour text that does not convert, a size too large); tests replace it.
    std::function<void(const std::string& text)> ShowError;

    void SetImage(const TBitmap32& picture);
    // As the controller opens the dialog: the picture, then the effect of the index selected in the
    // list and made the one applied.
    void Open(const TBitmap32& picture, int effect);
    void SelectEffect(bool apply);
    void ApplyEffect(TBitmap32& bitmap);
    void UpdatePreview();
    // False when committing the applied effect failed; Work is then as it was.
    bool ChangeEffect(bool apply);
    // The settings of every page as the controls hold them now.
    TEffectSettings Settings() const;

    // Handlers.
    void EffectListClick() { ChangeEffect(false); }
    void OKClick();
    void Check() { UpdatePreview(); }
    void DefaultClick();
    void ImgMouseDown(int x, int y);
    void ImgMouseUp(int x, int y);
    void FormMouseWheelUp();
    void FormMouseWheelDown();
    void GammaBarChange();
    void ValueEnabledClick();
    void WidthSpinChange();
    void HeightSpinChange();
    void PWidthSpinChange();
    void PHeightSpinChange();
    void ResizeApplyClick();
    // clickedBackground: the "Background Color" swatch was clicked rather than the tint swatch.
    void ColorShapeMouseUp(bool clickedBackground);
    void PaletteMouseEnter();
    void PaletteMouseMove(int x, int y);
    void PaletteMouseDown(Qt::MouseButton button);
    void HTMLColorChange();
    void HTMLColorKeyUp();

    // Controls, by page.
    TExtListBox* EffectList;
    QCheckBox *ApplyBox, *DefaultBox;
    TImage32 *SrcImg, *DstImg;
    QStackedWidget* Pages;
    QPushButton *DefaultBtn, *OKBtn, *CancelBtn;
    QSlider *BrightnessBar, *ContrastBar;
    QCheckBox *GrayscaleBox, *NegativeBox, *SwapBox, *PosterizeBox, *SolarizeBox;
    QSlider *PosterizeBar, *SolarizeBar;
    QSlider* GammaBar;
    QLineEdit* GammaValue;
    TImage32* GammaImage;
    TColorPanel *TintShape, *BackgroundShape;
    TImage32* Palette;
    QLineEdit* HTMLColor;
    QSlider *HueBar, *SaturationBar, *LightnessBar;
    QSlider *RedBar, *GreenBar, *BlueBar;
    QSlider *HighlightsBar, *MidtonesBar, *ShadowsBar;
    QSlider* TemperatureBar;
    QTabWidget* BlurPages;
    QComboBox* BlurCombo;
    QSlider *GaussianBar, *SplitBar;
    TRealSpinEdit* GaussianSpin;
    QSpinBox* SplitSpin;
    QCheckBox* ValueBox;
    QSlider* DespeckleBar;
    QSpinBox* DespeckleSpin;
    QLabel *MinLabel, *MaxLabel, *ValueLabel;
    QGroupBox* FeaturesBox;
    QCheckBox *AntialiasBox, *HorizontalBox;
    QComboBox *SharpenCombo, *DoubleCombo, *EdgeCombo, *EmbossCombo, *VibrateCombo;
    QRadioButton *MonoRadio, *ColorRadio;
    QSlider *VolumeBar, *MosaicBar;
    QSpinBox *WidthSpin, *HeightSpin, *PWidthSpin, *PHeightSpin;
    QCheckBox *LockBox, *SynchronBox;
    QComboBox* ResizeFilterCombo;
    QPushButton* ResizeApplyBtn;
    QComboBox* DegreesCombo;
    QSpinBox* AngleSpin;
    QRadioButton *LeftRadio, *RightRadio;
    QCheckBox* TransparentBox;

protected:
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build();
    void readSettings();
    void writeSettings();
    // The spin of a slider and spin pair: an empty text marks the spin light red and changes nothing.
    bool spinTextOk(QWidget* spin, const QString& text);
    void setSpinsQuietly(QSpinBox* a, int va, QSpinBox* b, int vb);
    bool paletteCross_ = false;
    // Set while several controls change at once, so that the preview is made once at the end.
    bool holdPreview_ = false;
    int wheelRest_ = 0;
};

// The colour disc of the palette: 114 x 114 pixels, hue by angle (red at the top, turning
// counter-clockwise), lightness rising towards the rim, on a transparent ground.
TBitmap32 MakeColorDisc();
