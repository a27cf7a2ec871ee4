/*
 * Shows messages and yes/no questions in modal boxes, and turns a stored caption into the text a
 * label displays.
 */
#include "widgets/MessageText.h"

void ShowTextMessage(QWidget* parent, const QString& title, const std::string& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, QString::fromStdString(text), QMessageBox::Ok, parent);
    // Left to itself Qt guesses the format, and a text that looks like HTML would be rendered as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool AskTextQuestion(QWidget* parent, const QString& title, const std::string& text)
{
    QMessageBox box(QMessageBox::Question, title, QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString LabelShown(const std::string& stored)
{
    std::string shown;
    shown.reserve(stored.size());
    // For "&&&Save" the first two signs give one "&", the third is dropped, and the result is
    // "&Save".
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != '&')
            shown += stored[i];
        else if (i + 1 < stored.size() && stored[i + 1] == '&')
            shown += stored[++i];
    }
    return QString::fromStdString(shown);
}
