// The gamma slider and curve picture that the effect browser and the tuning wizard both show.
#pragma once

#include <functional>

class QGridLayout;
class QLineEdit;
class QSlider;
class QWidget;
class TImage32;

// A slider of gamma in thousandths (0.1 to 5.0, starting at 1.0) in row 0 of grid between its end
// captions; changed runs on each move, for as long as context lives, its errors shown over context.
QSlider* AddGammaBar(QGridLayout* grid, QWidget* context, std::function<void()> changed);

// The empty 128 x 128 picture the gamma curve is drawn on.
TImage32* NewGammaCurveImage();

// Shows the slider's gamma as text in value and as the curve on image.
void ShowGamma(const QSlider* bar, QLineEdit* value, TImage32* image);
