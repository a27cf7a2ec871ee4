// Texts as the user sees them: a message box that shows its text as it is (file names and
// comments are never markup), and a stored caption as a label shows it.
#pragma once

#include <QMessageBox>

#include <string>

void ShowTextMessage(QWidget* parent, const QString& title, const std::string& text,
                     QMessageBox::Icon icon = QMessageBox::Information);

// A stored caption ("1 bit Black && White") as a label draws it: "&&" is one "&", and a lone "&"
// only marks the mnemonic's letter.
QString LabelShown(const std::string& stored);
