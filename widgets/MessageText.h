// Texts as the user sees them: message boxes that show their text as it is (file names and
// comments are never markup), and a stored caption as a label shows it.
#pragma once

#include <QMessageBox>

#include <string>

void ShowTextMessage(QWidget* parent, const QString& title, const std::string& text,
                     QMessageBox::Icon icon = QMessageBox::Information);
// A question with Yes and No, No the default (Enter keeps what is there); true for Yes.
bool AskTextQuestion(QWidget* parent, const QString& title, const std::string& text);

// A stored caption ("1 bit Black && White") as a label draws it: "&&" is one "&", and a lone "&"
// only marks the mnemonic's letter.
QString LabelShown(const std::string& stored);
