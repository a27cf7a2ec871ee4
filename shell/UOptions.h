// The Options dialog: album thumbnail size and cache, file-type associations, mouse wheel and
// middle button, slideshow pace and the viewer's background.
#pragma once

#include "platform/classlib/Registry.h"

#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class TColorPanel;
class TRealSpinEdit;

// Opens the dialog on a page (0 Album, 1 File Types, 2 Mouse, 3 Slideshow, 4 Viewer); true on OK.
bool ShowOptionsDialog(QWidget* parent, int page);

class TOptions : public QDialog {
    Q_OBJECT
public:
    // The dispatcher's commands in the order of their codes, as the mouse boxes list them.
    static const std::array<const char*, 20> CommandNames;
    enum { pgAlbum, pgFileTypes, pgMouse, pgSlideshow, pgViewer };

    explicit TOptions(QWidget* parent = nullptr);
    ~TOptions() override;

    void ShowPage(int page);
    bool ThumbnailChanged() const { return thumbChanged_; }
    // Writes the settings and the associations, then closes with OK.
    void OKClick();
    // Deletes the cache and every setting, then shows the defaults; the dialog stays open.
    void DefaultClick();

    QListWidget* ListBox;
    QLabel* Heading;
    QStackedWidget* Pages;
    // Album
    QSlider* HorizontalSlider;
    QSlider* VerticalSlider;
    TRealSpinEdit* HorizontalEdit;
    TRealSpinEdit* VerticalEdit;
    QCheckBox* Symmetric;
    QCheckBox* ClearCache;
    // File Types
    QListWidget* FileTypes;
    QPushButton* AllButton;
    QPushButton* NoneButton;
    // Mouse
    QCheckBox* FlipButtons;
    QComboBox* RollUp;
    QComboBox* RollDown;
    QComboBox* WheelClick;
    // Slideshow
    QSlider* SlideSlider;
    TRealSpinEdit* SlideEdit;
    // Viewer
    QRadioButton* SolidColor;
    QRadioButton* ColorGrid;
    QComboBox* GridSize;
    TColorPanel* BackgroundColor;

    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* DefaultButton;

private:
    void buildPages();
    void readSettings();
    void readFileTypes();
    void deleteCacheFiles();
    void pickColor();
    void thumbSliderMoved(QSlider* slider, TRealSpinEdit* edit, QSlider* other, bool vertical);
    void thumbEditChanged(TRealSpinEdit* edit, QSlider* slider, QSlider* other);

    std::unique_ptr<TRegIniFile> settings_;
    bool thumbChanged_ = false;
    bool loading_ = false;
};
