// The GDI-state player: plays EMF and WMF records onto a QPainter.
//
// It keeps what a GDI device context keeps while a metafile plays (a stack of saved states, the
// object table with the stock objects, window/viewport mapping, the EMF world transform, pen,
// brush, font, colours, the path bracket, the clip region and the current position) and turns
// each record into QPainter calls. It only needs QImage/QPainter, so thumbnails may play
// metafiles off the GUI thread.
#pragma once

#include "imaging/Metafile.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <memory>
#include <span>

class TMetafilePlayer {
public:
    // Plays the whole metafile so that its picture fills target (painter coordinates).
    // Raises EMetafileError for malformed data; what was drawn before stays drawn.
    static void Play(QPainter& painter, std::span<const uint8_t> data, const QRectF& target);
    static void Play(QPainter& painter, TMetafileReader& reader, const QRectF& target);
};

// Renders a metafile at its 96-dpi size on white into a 32-bit image (RGB32). size, when given,
// overrides the picture's size. Raises EMetafileError for bad data or a picture of no size.
QImage RenderMetafile(std::span<const uint8_t> data, QSize size = QSize());
