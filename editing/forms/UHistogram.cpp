/*
 * Builds a tool window with a chart above a row of radio buttons, and redraws the chart whenever a
 * picture arrives or a button is clicked. SetImage stores a 24-bit copy and calls RadioClick,
 * which reads the checked button, rebuilds the histogram from that copy and paints it into the
 * bitmap of the view. The stored copy lets a change of channel redraw without the caller handing
 * the picture over again.
 */
#include "editing/forms/UHistogram.h"

#include "widgets/GR32_Image.h"
#include "widgets/Guard.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kChartMargin = 4;
}

THistogramForm::THistogramForm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName("HistogramForm");
    setWindowTitle("Histogram");
    setFont(QFont("Tahoma", 8));
    setFixedSize(357, 268);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Image = new TImage32(this);
    Image->setObjectName("Image");
    layout->addWidget(Image, 1);

    auto* panel = new QWidget(this);
    panel->setFixedHeight(44);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(8, 0, 8, 0);
    auto* bevel = new QFrame(panel);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    panelLayout->addWidget(bevel);
    auto* radios = new QHBoxLayout;
    panelLayout->addLayout(radios, 1);
    layout->addWidget(panel);

    auto* group = new QButtonGroup(this);
    // Takes the field by reference so that one lambda creates, names, groups and wires each
    // button.
    auto radio = [&](QRadioButton*& field, const char* name, const char* caption) {
        field = new QRadioButton(caption, panel);
        field->setObjectName(name);
        group->addButton(field);
        radios->addWidget(field);
        Guard::Connect(field, &QRadioButton::clicked, this, [this] { RadioClick(); });
    };
    radio(All1, "All1", "All");
    radio(Red1, "Red1", "Red");
    radio(Green1, "Green1", "Green");
    radio(Blue1, "Blue1", "Blue");
    radio(Intensity1, "Intensity1", "Intensity");
    // Checking in code emits toggled but not clicked, so no chart is drawn during construction.
    All1->setChecked(true);

    // The view's bitmap is sized to the control without clearing; charts are drawn on opaque black.
    Image->resize(357, 268 - 44);
    // Gives the bitmap its first size, 357 x 224, without waiting for the layout to run.
    Image->Bitmap().SetSize(Image->width(), Image->height());
    Guard::Connect(Image, &TImage32::Resized, this,
                   [this] { Image->Bitmap().SetSize(Image->width(), Image->height()); });
}

THistogramForm::~THistogramForm() = default;

void THistogramForm::SetImage(const TBitmap& picture)
{
    TBitmap copy = picture;
    copy.SetPixelFormat(pf24bit);
    bitmap_ = std::move(copy);
    RadioClick();
}

void THistogramForm::RadioClick()
{
    if (bitmap_.Empty())
        return;
    // All is the fall-through case and gives channel 3, while Intensity gives 4, so the numbers do
    // not follow the button order.
    const int channel = Red1->isChecked() ? 0 : Green1->isChecked() ? 1 : Blue1->isChecked() ? 2 : Intensity1->isChecked() ? 4 : 3;
    TBitmap32& view = Image->Bitmap();
    view.Clear(clBlack32);
    histogram_.BuildHistogram(channel, bitmap_);
    QImage canvas = view.View();
    if (!canvas.isNull()) {
        QPainter painter(&canvas);
        painter.setFont(font());
        // The bars of levels 0 and 255 are the chart's outermost columns: drawn on the view's
        // edges they merge with the window's frame, so the chart keeps a black margin there.
        painter.translate(kChartMargin, 0);
        // The clip is set after the translation and so starts at the margin: a canvas 357 wide
        // leaves columns 4 to 352 for the chart.
        painter.setClipRect(0, 0, std::max(0, canvas.width() - 2 * kChartMargin), canvas.height());
        histogram_.Draw(painter);
    }
    Image->Changed();
}
