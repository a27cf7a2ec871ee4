// A list box whose lines alternate between two colours, with its own selection colours.
#pragma once

#include "platform/classlib/Graphics.h"

#include <QListWidget>

class TExtListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TExtListBox(QWidget* parent = nullptr);

    TColor LineColorOdd = 0x00FFFF; // yellow
    TColor LineColorEven = clWhite;
    TColor LineColorSelected;
    TColor FontSelectedColor;
    TColor Color = clWhite;

    // The inner fill of an item: the selected colour, else odd or even by its number.
    TColor LineColor(int index) const;
    TColor TextColor(int index) const;

protected:
    void keyPressEvent(QKeyEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
};
