#include "imaging/ImageIO.h"
#include "platform/classlib/Warnings.h"
#include "shell/Main.h"
#include "shell/UMainClass.h"
#include "shell/USave.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The start picture is read while the GUI application and the window come up.
    InitializeImagingUnits();
    {
        std::vector<std::string> args(argv + 1, argv + argc);
        TMainClass::StartReadingEarly(args);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lorvantica QN");
    // Readers report damaged data they worked around from any thread, the thumbnail worker's too;
    // the box opens on the GUI thread.
    SetWarningSink([](const std::string& caption, const std::string& text) {
        QMetaObject::invokeMethod(
            qApp,
            [caption, text] {
                QMessageBox::warning(QApplication::activeWindow(), QString::fromStdString(caption),
                                     QString::fromStdString(text));
            },
            Qt::QueuedConnection);
    });
    // Saving ADA, JPEG, JPEG 2000 and TIFF asks for options in the save-options dialog.
    InstallSaveDialog();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // The controller outlives the window; it writes its settings when it goes.
    auto controller = std::make_unique<TMainClass>(args);
    MainClass = controller.get();
    int result = 0;
    {
        TQN window(*controller);
        window.show();
        result = app.exec();
    }
    MainClass = nullptr;
    controller.reset();
    FinalizeImagingUnits();
    return result;
}
