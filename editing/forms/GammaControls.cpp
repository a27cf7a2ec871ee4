/*
 * Builds the gamma slider and the curve picture, and refreshes text and curve from the slider
 * position.
 */
#include "editing/forms/GammaControls.h"

#include "editing/BrowserEffects.h"
#include "widgets/GR32_Image.h"
#include "widgets/Guard.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

QSlider* AddGammaBar(QGridLayout* grid, QWidget* context, std::function<void()> changed)
{
    auto* bar = new QSlider(Qt::Horizontal);
    bar->setRange(100, 5000);
    bar->setValue(1000);
    // Connected after setValue, so the start position does not run changed.
    Guard::Connect(bar, &QSlider::valueChanged, context, [changed = std::move(changed)] { changed(); });
    grid->addWidget(new QLabel("0.1"), 0, 0);
    grid->addWidget(bar, 0, 1);
    grid->addWidget(new QLabel("5.0"), 0, 2);
    return bar;
}

TImage32* NewGammaCurveImage()
{
    auto* image = new TImage32;
    image->setObjectName("GammaImage");
    image->setFixedSize(128, 128);
    image->Bitmap().SetSize(128, 128);
    return image;
}

void ShowGamma(const QSlider* bar, QLineEdit* value, TImage32* image)
{
    // Position 2200 gives 2.2; the ends 100 and 5000 give 0.1 and 5.0.
    const double gamma = bar->value() / 1000.0;
    value->setText(QString::number(gamma));
    DrawGammaCurve(image->Bitmap(), gamma);
    image->Changed();
}
