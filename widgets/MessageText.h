// A message box that shows its text as it is (file names and comments are never markup).
#pragma once

#include <QMessageBox>

#include <string>

void ShowTextMessage(QWidget* parent, const QString& title, const std::string& text,
                     QMessageBox::Icon icon = QMessageBox::Information);
