// Stands in for the options dialog until it is part of the program; removed when it lands.
#include "shell/OptionsDialogEntry.h"

#include <QMessageBox>

bool ShowOptionsDialog(QWidget* parent, int page)
{
    QMessageBox box(QMessageBox::Information, "Lorvantica QN", "The options dialog is not available yet.",
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return false;
}
