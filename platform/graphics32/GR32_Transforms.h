// Affine transformations of TBitmap32 and the routine that draws a bitmap through one.
// Coordinates are pixel positions with pixel centres at whole numbers: a source pixel (i, j) sits at
// (i, j), and a target pixel (x, y) takes the source sample at ReverseTransform(x, y).
#pragma once

#include "platform/graphics32/GR32.h"

struct TFloatPoint {
    double X = 0, Y = 0;
};

struct TFloatRect {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TAffineTransformation {
public:
    TAffineTransformation() { Clear(); }

    // The part of the source that is drawn (pixel edges: (0, 0, W, H) is the whole bitmap).
    TFloatRect SrcRect;

    // Back to the identity (SrcRect is kept).
    void Clear();
    // Each operation acts after those before it.
    void Translate(double dx, double dy);
    void Scale(double sx, double sy);
    // Turns by alpha degrees about (cx, cy); positive angles turn counter-clockwise on screen
    // (y grows downwards). Multiples of 90 degrees are exact.
    void Rotate(double cx, double cy, double alpha);
    void Rotate(double alpha) { Rotate(0, 0, alpha); }

    TFloatPoint Transform(TFloatPoint p) const;
    // The inverse mapping; a singular matrix (a scale by 0) gives (0, 0), and Transform() draws
    // nothing through one.
    TFloatPoint ReverseTransform(TFloatPoint p) const;
    // The bounding box of the four transformed corners of SrcRect.
    TFloatRect GetTransformedBounds() const;

    // Row-major: x' = m[0][0] x + m[0][1] y + m[0][2], y' = m[1][0] x + m[1][1] y + m[1][2].
    const double (&Matrix() const)[3][3] { return m_; }
    bool Invertible() const;

private:
    void Multiply(const double op[3][3]);
    double m_[3][3];
};

// Draws src into dst through the transformation, resampled with src's stretch filter and combined
// with src's draw mode, combine mode and master alpha. Target pixels whose source position falls
// outside SrcRect are left as they are.
void Transform(TBitmap32& dst, const TBitmap32& src, const TAffineTransformation& transformation);
