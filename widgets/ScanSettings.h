// The scanner's own settings dialog, made from the options its SANE backend describes: the mode,
// the resolution, the scan area and the device's other options by group, with a preview scan on
// which the scan area can be drawn. Options are read through the scanner helper, never on the
// GUI thread's time: the dialog stays responsive while the device answers.
#pragma once

#include "platform/scanner/Scanner.h"

#include <QDialog>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;

// The preview picture with the scan area over it; dragging draws a new area. Coordinates are
// the device's, in mm.
class TScanPreview : public QWidget {
    Q_OBJECT
public:
    explicit TScanPreview(QWidget* parent = nullptr);
    // The bed the preview covers and the area chosen on it.
    void SetBed(const QRectF& bed);
    void SetArea(const QRectF& area);
    void SetPicture(const QImage& picture);
    QRectF Area() const { return area_; }
    const QImage& Picture() const { return picture_; }

signals:
    void AreaDrawn(const QRectF& area);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QRectF bed_, area_;
    QImage picture_;
    QPointF dragFrom_;
    bool dragging_ = false;
    QRectF shown() const;  // where the bed lies in the widget
    QPointF toBed(const QPointF& p) const;
};

class TScanSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Starts from the options the device described for these settings.
    TScanSettingsDialog(QWidget* parent, const TScannerDevice& device, const TScanSettings& settings,
                        std::vector<TScanOption> options);
    ~TScanSettingsDialog() override;

    const TScanSettings& Settings() const { return settings_; }
    const std::vector<TScanOption>& Options() const { return options_; }
    // Sets one option as its control does, then reads the options again.
    void Set(const std::string& name, const std::string& value);
    // Scans the whole bed at a low resolution into the preview; again while it runs: stops it.
    void PreviewClick();
    // Whether options are being read or a preview scanned.
    bool Busy() const;

    QTabWidget* Tabs;
    TScanPreview* Preview;
    QPushButton* PreviewBtn;
    QProgressBar* PreviewBar;
    QLabel* Status;
    QDialogButtonBox* Buttons;

private:
    TScannerDevice device_;
    TScanSettings settings_, good_;
    std::vector<TScanOption> options_;
    std::unique_ptr<TScanJob> reading_, previewing_;
    QString refused_;  // why the last change was undone, shown once the options are back

    void reload();
    void optionsRead();
    void previewDone();
    void build();
    const TScanOption* option(const std::string& name) const;
    QWidget* control(const TScanOption& o);
    // The bed the scan area lies on and the area, in mm; false when the device has no such options.
    bool bed(QRectF& bed, QRectF& area) const;
    void showArea();
    void setArea(const QRectF& area);
};

// Shows the dialog for the device, starting from the settings (or from those chosen for it
// before in this run, with its last preview); on OK the settings are the user's choices. False when cancelled. Raises
// EScannerError when the device cannot describe its options.
bool EditScannerSettings(QWidget* parent, const TScannerDevice& device, TScanSettings& settings);
