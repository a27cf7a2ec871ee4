// The toolbar editor "Manage Toolbar - Drag & Drop": the available and the current buttons as two
// rows between which buttons are dragged; OK stores the layout.
#pragma once

#include "shell/UToolButtons.h"

#include <QDialog>
#include <QImage>

#include <string>
#include <vector>

class QFrame;
class QPushButton;
class QStyle;
class TBitmapButton;

// The toolbar's image list: three looks (up, hot, down) per button, in button order.
const std::vector<QImage>& ToolbarImageList();
// The form's 17 toolbar buttons in component order, named and hinted, on parent; the button's
// three images come from the image list.
std::vector<TBitmapButton*> CreateToolbarButtons(QWidget* parent, const std::vector<QImage>* images, int top);

class TManageToolbar : public QDialog {
    Q_OBJECT
public:
    explicit TManageToolbar(QWidget* parent = nullptr, TSettingsStore* store = nullptr);

    QFrame* Source;
    QFrame* Dest;
    QPushButton* BDefault;
    QPushButton* BOK;
    QPushButton* BCancel;
    TToolButtons Buttons;
    std::vector<TBitmapButton*> FormButtons;

    // A button dropped on a panel (onDest: the current row).
    void DropOnPanel(const std::string& name, bool onDest);
    // A button dropped on another: it takes the target's place in the target's row.
    void DropOnButton(const std::string& dragged, const std::string& target);
    void DefaultClick();
    void OKClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QImage> images_;
    QPoint pressPos_;
    bool inDest(const std::string& name) const { return Buttons.Current.IndexOfName(name) >= 0; }
};
