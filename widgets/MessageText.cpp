#include "widgets/MessageText.h"

void ShowTextMessage(QWidget* parent, const QString& title, const std::string& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, QString::fromStdString(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
