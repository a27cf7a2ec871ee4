/*
 * Puts a picture on the clipboard as an image plus a block of its alpha bytes, and rebuilds it
 * from both on paste. Copying serialises the alpha with AlphaChannelBlock; pasting converts the
 * image first, then lets ApplyAlphaChannelBlock overwrite the alpha of each pixel if the block is
 * there. Copy and paste raise when there is no clipboard, while ClipboardHasBitmap just answers
 * false.
 */
#include "editing/EG_ClipboardBitmap32.h"

#include "platform/classlib/SysUtils.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <algorithm>

const char* const kAlphaChannelFormat = "G32 Bitmap32 Alpha Channel";

std::vector<uint8_t> AlphaChannelBlock(const TBitmap32& picture)
{
    const size_t n = size_t(picture.Width()) * size_t(picture.Height());
    std::vector<uint8_t> block(n + 4);
    // Lowest byte first whatever the machine's byte order: 300 pixels give 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        block[size_t(i)] = uint8_t(uint32_t(n) >> (8 * i));
    const TColor32* bits = picture.Bits();
    for (size_t i = 0; i < n; ++i)
        block[i + 4] = AlphaComponent(bits[i]);
    return block;
}

void ApplyAlphaChannelBlock(TBitmap32& picture, const uint8_t* block, size_t size)
{
    const size_t n = size_t(picture.Width()) * size_t(picture.Height());
    size_t count = 0;
    if (block && size >= 4) {
        const uint32_t stated = uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 |
                                uint32_t(block[3]) << 24;
        // The smallest of the three limits keeps reads inside the block and writes inside the
        // picture. A 10-pixel picture with an 8-byte block stating 6 takes min(6, 4, 10) = 4
        // alphas; pixels 4 to 9 become opaque.
        count = std::min({size_t(stated), size - 4, n});
    }
    if (n == 0)
        return;
    TColor32* bits = picture.Bits();
    for (size_t i = 0; i < count; ++i)
        bits[i] = SetAlpha(bits[i], block[i + 4]);
    for (size_t i = count; i < n; ++i)
        bits[i] = SetAlpha(bits[i], 0xFF);
}

namespace {
QClipboard& Clipboard()
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard)
        throw Exception("The clipboard is not available.");
    return *clipboard;
}
} // namespace

bool ClipboardHasBitmap()
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    return data && data->hasImage();
}

void CopyBitmap32ToClipboard(const TBitmap32& picture)
{
    QClipboard& clipboard = Clipboard();
    auto* data = new QMimeData;
    data->setImageData(picture.View().copy());
    const std::vector<uint8_t> block = AlphaChannelBlock(picture);
    data->setData(kAlphaChannelFormat, QByteArray(reinterpret_cast<const char*>(block.data()), qsizetype(block.size())));
    // The clipboard owns the data from here on and drops what it held before.
    clipboard.setMimeData(data);
}

void PasteBitmap32FromClipboard(TBitmap32& picture)
{
    QClipboard& clipboard = Clipboard();
    const QMimeData* data = clipboard.mimeData();
    if (!data || !data->hasImage())
        return;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return;
    // The result is built apart from picture, which is replaced only once image and alpha are both
    // in place.
    TBitmap32 pasted;
    pasted.FromQImage(image);
    if (data->hasFormat(kAlphaChannelFormat)) {
        const QByteArray block = data->data(kAlphaChannelFormat);
        ApplyAlphaChannelBlock(pasted, reinterpret_cast<const uint8_t*>(block.constData()), size_t(block.size()));
    }
    picture = std::move(pasted);
}
