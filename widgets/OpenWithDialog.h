// The application chooser of "Open With" where the desktop offers none: the applications whose
// desktop entries declare the file's type, the default first; "Use as default" makes the choice the
// user's default for the type.
#pragma once

#include "platform/shell/DesktopApps.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QDBusConnection;
class QDialogButtonBox;
class QLabel;
class QListWidget;

class TOpenWithDialog : public QDialog {
    Q_OBJECT
public:
    TOpenWithDialog(QWidget* parent, const std::string& file);

    QLabel* Prompt;
    QListWidget* Apps;
    QCheckBox* UseAsDefault;
    QDialogButtonBox* Buttons;

    const std::vector<DesktopApps::TDesktopApp>& Applications() const { return apps_; }
    // Starts the chosen application with the file, after writing the default when asked; raises
    // an exception with the reason when it could not start.
    void OpenChosen();
    void accept() override;

private:
    std::string file_, mimeType_;
    std::vector<DesktopApps::TDesktopApp> apps_;
};

// Opens the file with an application the user picks: the desktop portal's chooser where a portal
// runs, else TOpenWithDialog. Returns at once; the choice is followed when it comes.
void ShowOpenWithChooser(const std::string& file, QWidget* parent);
// The same with the portal on the given bus.
void ShowOpenWithChooser(const std::string& file, QWidget* parent, const QDBusConnection& bus);
