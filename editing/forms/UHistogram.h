// The histogram window: a small tool window, always on top, that shows the histogram of the picture
// last handed to it for the channel chosen with its radio buttons.
#pragma once

#include "editing/Rce_BMP_Histogram.h"
#include "platform/classlib/Graphics.h"

#include <QWidget>

class QRadioButton;
class TImage32;

class THistogramForm : public QWidget {
    Q_OBJECT
public:
    explicit THistogramForm(QWidget* parent = nullptr);
    ~THistogramForm() override;

    // Takes a copy of the picture at 24 bits (alpha dropped) and redraws the chart.
    void SetImage(const TBitmap& picture);
    // Redraws the chart for the checked channel; nothing before a picture was handed over.
    void RadioClick();

    TImage32* Image = nullptr;
    QRadioButton *All1 = nullptr, *Red1 = nullptr, *Green1 = nullptr, *Blue1 = nullptr, *Intensity1 = nullptr;

private:
    THistogram histogram_;
    TBitmap bitmap_;
};
