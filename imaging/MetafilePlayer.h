// The GDI-state player: plays EMF and WMF records onto a QPainter.
//
// It keeps what a GDI device context keeps while a metafile plays (a stack of saved states, the
// object table with the stock objects, window/viewport mapping, the EMF world transform, pen,
// brush, font, colours, the path bracket, the clip region and the current position) and turns
// each record into QPainter calls. It only needs QImage/QPainter, so thumbnails may play
// metafiles off the GUI thread.
#pragma once

#include "imaging/Metafile.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <memory>
#include <optional>
#include <span>
#include <string>

class TMetafilePlayer {
public:
    // Plays the whole metafile so that its picture fills target (painter coordinates).
    // Raises EMetafileError for malformed data; what was drawn before stays drawn.
    static void Play(QPainter& painter, std::span<const uint8_t> data, const QRectF& target);
    static void Play(QPainter& painter, TMetafileReader& reader, const QRectF& target);
};

// The face a logical font selects here (family, pitch, weight, slant; no size).
QFont MetafileFace(const TMfLogFont& font);
// Glyph-index text (ETO_GLYPH_INDEX) as the characters that select those glyphs in the face the
// logical font selects here; glyphs no character selects become blanks. nullopt when the face has
// no character map or none of the glyphs is in it: such text is left out, never shown as codes.
std::optional<std::u16string> GlyphIndexText(const TMfLogFont& font, const std::u16string& glyphs);

// Renders a metafile at its 96-dpi size on white into a 32-bit image (RGB32). size, when given,
// overrides the picture's size. Raises EMetafileError for bad data or a picture of no size.
QImage RenderMetafile(std::span<const uint8_t> data, QSize size = QSize());
