/*
 * Draws each line of the list itself, so that rows alternate between two colours and selected rows
 * take the box's own pair. LineDelegate asks the box for LineColor() and TextColor() at paint
 * time, so a changed colour field shows at the next repaint. The key and mouse handlers request
 * that repaint once the base class has dealt with the selection.
 */
#include "widgets/controls/ExtListBox.h"

#include "widgets/Guard.h"
#include "widgets/controls/ColorBtns.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <QStyledItemDelegate>

namespace {
class LineDelegate : public QStyledItemDelegate {
public:
    explicit LineDelegate(TExtListBox* box) : QStyledItemDelegate(box), box_(box) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        // The whole cell is filled first; the second fill, one pixel smaller on each side, leaves
        // a border of Color around the line.
        p->fillRect(option.rect, ToQColor(box_->Color));
        const QRect inner = option.rect.adjusted(1, 1, -1, -1);
        p->fillRect(inner, ToQColor(box_->LineColor(row)));
        p->setPen(ToQColor(box_->TextColor(row)));
        p->setFont(option.font);
        p->drawText(inner.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    }
    // Room for the line's frame and the font's descent: an underscore must not be cut off.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), QFontMetrics(option.font).height() + 6));
        return size;
    }

private:
    TExtListBox* box_;
};
} // namespace

TExtListBox::TExtListBox(QWidget* parent) : QListWidget(parent)
{
    // Read once here, so a later palette change does not reach these two fields, while the
    // unselected text colour is looked up on each call.
    LineColorSelected = FromQColor(palette().color(QPalette::Active, QPalette::Highlight));
    FontSelectedColor = FromQColor(palette().color(QPalette::Active, QPalette::HighlightedText));
    setUniformItemSizes(true);
    setItemDelegate(new LineDelegate(this));
}

TColor TExtListBox::LineColor(int index) const
{
    const QListWidgetItem* it = item(index);
    if (it && it->isSelected())
        return LineColorSelected;
    // Rows count from 0: the first line is even, the second odd.
    return index % 2 ? LineColorOdd : LineColorEven;
}

TColor TExtListBox::TextColor(int index) const
{
    const QListWidgetItem* it = item(index);
    if (it && it->isSelected())
        return FontSelectedColor;
    return FromQColor(palette().color(QPalette::Text));
}

void TExtListBox::keyPressEvent(QKeyEvent* e)
{
    Guard::Run(this, [&] {
        QListWidget::keyPressEvent(e);
        viewport()->update();
    });
}

void TExtListBox::mouseReleaseEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        QListWidget::mouseReleaseEvent(e);
        viewport()->update();
    });
}
