/*
 * Drives the custom controls without a user: synthetic mouse, key, enter and leave events go
 * straight to a widget, and the tests then read its state, its emitted signals or the pixels it
 * paints into an image. The colour helpers come first, because the later button, bevel and panel
 * expectations are built on the same lighten and darken steps. Some state is shared by the whole
 * process, namely the repeat timer, the glyph cache, the shell open handler and PATH, so tests
 * that touch it have to leave it as they found it.
 */
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ColorBtns.h"
#include "widgets/controls/ExtListBox.h"
#include "widgets/controls/ProCtrls.h"
#include "widgets/controls/ProUrl.h"
#include "widgets/controls/RealSpin.h"
#include "widgets/controls/UBitmapButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace {
// Delivers one mouse event synchronously, so its effects are visible as soon as the call returns.
// The point is in widget coordinates and may lie outside the widget, which is how a drag off a
// control is played.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    // Follows Qt's convention: a release no longer counts its button as held, while a move names
    // no causing button but still reports the held one. Without the held button a move would look
    // like plain hovering, not a drag.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Sends a press without a release. The text matters for typing, since a line edit inserts the text
// of the event and not the key code.
void key(QWidget* w, int k, const QString& text = {})
{
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &e);
}

void enter(QWidget* w)
{
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Magenta fills the image first, so an area the widget leaves unpainted stands out from the
// colours the tests expect.
QImage render(QWidget* w)
{
    QImage img(w->size(), QImage::Format_RGB32);
    img.fill(Qt::magenta);
    w->render(&img);
    return img;
}
} // namespace

TEST(ColorShades, LightenDarkenGreyAndLightness)
{
    // Each channel is shifted on its own and clamped: 250 + 10 stops at 255, while 10 and 128
    // become 20 and 138. Darkening by 20 likewise stops 10 at 0.
    EXPECT_EQ(LightenColor(RGB(250, 10, 128), 10), RGB(255, 20, 138));
    EXPECT_EQ(DarkenColor(RGB(250, 10, 128), 20), RGB(230, 0, 108));
    EXPECT_EQ(LightenColor(clBtnFace, 0), RGB(0xF0, 0xF0, 0xF0)); // system colours resolved
    // Pure red weighs a fifth: 255 / 5 = 51 in all three channels.
    EXPECT_EQ(GrayOf(clRed), RGB(51, 51, 51));
    EXPECT_TRUE(IsLightColor(0xEBEBEB));
    // The border between light and dark lies between 127 and 128.
    EXPECT_TRUE(IsLightColor(RGB(128, 128, 128)));
    EXPECT_FALSE(IsLightColor(RGB(127, 127, 127)));
    EXPECT_FALSE(IsLightColor(clBlue));
}

TEST(ColorShades, BrushPatternAndGradient)
{
    QImage pat = CreateBrushPattern(RGB(10, 20, 30));
    ASSERT_EQ(pat.size(), QSize(8, 8));
    // Lit pixels are the base colour plus 128 per channel, so 10, 20, 30 gives 138, 148, 158. The
    // sampled points fit a checkerboard: x + y is even at (0, 0) and (3, 5), odd at (1, 0).
    EXPECT_EQ(QColor(pat.pixel(0, 0)), QColor(138, 148, 158));
    EXPECT_EQ(QColor(pat.pixel(1, 0)), QColor(10, 20, 30));
    EXPECT_EQ(QColor(pat.pixel(3, 5)), QColor(138, 148, 158));

    QImage img(4, 20, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    {
        // The inner scope ends the painter before the pixels are read and before the image is
        // filled again.
        QPainter p(&img);
        FillGradientRect(p, {0, 0, 4, 20}, {RGB(0, 0, 0), RGB(100, 100, 100), RGB(200, 200, 200)}, 1, 0, 2);
    }
    // Three colours make two parts of 10 rows each, rising by 10 per row. Row 5 gives 50, row 10
    // starts the second part at 100, and row 19 gives 100 + 9 * 10 = 190, so the last colour
    // itself is not reached.
    EXPECT_EQ(qRed(img.pixel(0, 0)), 0);
    EXPECT_EQ(qRed(img.pixel(0, 5)), 50);
    EXPECT_EQ(qRed(img.pixel(3, 10)), 100);
    EXPECT_EQ(qRed(img.pixel(0, 19)), 190);
    // One part: the first colour throughout; a zero right edge draws nothing.
    img.fill(Qt::magenta);
    {
        QPainter p(&img);
        FillGradientRect(p, {0, 0, 4, 20}, {RGB(9, 9, 9), clWhite}, 3, 1, 1);
        FillGradientRect(p, {0, 0, 0, 20}, {clWhite}, 1, 0, 1);
    }
    EXPECT_EQ(QColor(img.pixel(3, 19)), QColor(9, 9, 9));
}

TEST(ColorShades, SoundNeedsANameAFileAndAPlayer)
{
    EXPECT_FALSE(PlaySoundFileOrResource(""));
    EXPECT_FALSE(PlaySoundFileOrResource("/nonexistent/click.wav"));
    // An existing file with no player to be found: failure, not a silent success.
    const QString file = QDir::temp().filePath(QString("qn-click-%1.wav").arg(QCoreApplication::applicationPid()));
    // Opening for writing creates an empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(file).open(QIODevice::WriteOnly);
    const QByteArray path = qgetenv("PATH");
    // PATH belongs to the whole process, so it is saved above and put back before the test ends.
    qputenv("PATH", "/nonexistent");
    EXPECT_FALSE(PlaySoundFileOrResource(file.toStdString()));
    qputenv("PATH", path);
    QFile::remove(file);
}

TEST(Color95Button, NewButtonAndGroups)
{
    // Buttons find their group through a common parent and an equal group index, hence one parent
    // for all three.
    QWidget parent;
    TColor95Button a(&parent), b(&parent), lone(&parent);
    EXPECT_EQ(a.size(), QSize(25, 25));
    EXPECT_EQ(a.Style(), bsNew);
    EXPECT_EQ(a.Options(), boShowMouseFocus | boDitherPattern | boAutoBlackWhiteText);
    lone.SetDown(true);
    EXPECT_FALSE(lone.Down()); // no group: never stays down
    a.SetGroupIndex(1);
    b.SetGroupIndex(1);
    a.SetDown(true);
    EXPECT_TRUE(a.Down());
    int clicks = 0;
    QObject::connect(&b, &TColor95Button::clicked, [&] { ++clicks; });
    // A press only shows the pressed look. The click and the change of the group come with the
    // release.
    mouse(&b, QEvent::MouseButtonPress, {5, 5});
    EXPECT_EQ(b.State(), cbsPressed);
    mouse(&b, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(b.Down());
    EXPECT_FALSE(a.Down());
    EXPECT_EQ(b.State(), cbsDown);
    // Clicking the down button again keeps it down without AllowAllUp.
    mouse(&b, QEvent::MouseButtonPress, {5, 5});
    mouse(&b, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_TRUE(b.Down());
    EXPECT_EQ(clicks, 2);
    int doubles = 0;
    QObject::connect(&b, &TColor95Button::doubleClicked, [&] { ++doubles; });
    QObject::connect(&a, &TColor95Button::doubleClicked, [&] { ++doubles; });
    mouse(&a, QEvent::MouseButtonDblClick, {5, 5}); // up: a second press, no double click
    // Released outside the 25 x 25 button, so this press does not take the group over and b is
    // still down for the double click that follows.
    mouse(&a, QEvent::MouseButtonRelease, {40, 40});
    mouse(&b, QEvent::MouseButtonDblClick, {5, 5});
    EXPECT_EQ(doubles, 1);
    // AllowAllUp spreads through the group; then the down button may be released.
    a.SetAllowAllUp(true);
    EXPECT_TRUE(b.AllowAllUp());
    b.SetDown(false);
    EXPECT_FALSE(b.Down());
}

TEST(Color95Button, DragOutsideDoesNotClick)
{
    TColor95Button btn;
    int clicks = 0;
    QObject::connect(&btn, &TColor95Button::clicked, [&] { ++clicks; });
    mouse(&btn, QEvent::MouseButtonPress, {5, 5});
    mouse(&btn, QEvent::MouseMove, {40, 40});
    // Leaving the button while holding the mouse drops the pressed look, and coming back restores
    // it. Only the place of the release decides about the click.
    EXPECT_EQ(btn.State(), cbsUp);
    // The button is 25 high, so its last pixel row is 24; y = 25 is one past it and is still
    // accepted.
    mouse(&btn, QEvent::MouseMove, {5, 25}); // the bottom edge still counts as inside
    EXPECT_EQ(btn.State(), cbsPressed);
    mouse(&btn, QEvent::MouseMove, {40, 40});
    mouse(&btn, QEvent::MouseButtonRelease, {40, 40});
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(btn.State(), cbsUp);
    // Disabled buttons ignore presses.
    btn.setEnabled(false);
    mouse(&btn, QEvent::MouseButtonPress, {5, 5});
    mouse(&btn, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(btn.State(), cbsDisabled);
}

TEST(Color95Button, SharedRepeatTimer)
{
    TColor95Button btn;
    // Added to the existing options, because SetOptions replaces the whole set.
    btn.SetOptions(btn.Options() | boRepeatable);
    int clicks = 0;
    QObject::connect(&btn, &TColor95Button::clicked, [&] { ++clicks; });
    mouse(&btn, QEvent::MouseButtonPress, {5, 5});
    QTimer& t = ColorButtonRepeatTimer();
    EXPECT_TRUE(t.isActive());
    EXPECT_EQ(t.interval(), 500); // the first repeat after 500 ms
    // The press itself gives no click in this test; the first comes with the first tick.
    EXPECT_EQ(clicks, 0);
    // The timer's ticks are driven here, not waited for.
    ASSERT_TRUE(QMetaObject::invokeMethod(&t, "timeout"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(t.interval(), 100); // then every 100 ms
    ASSERT_TRUE(QMetaObject::invokeMethod(&t, "timeout"));
    EXPECT_EQ(clicks, 2);
    mouse(&btn, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_FALSE(t.isActive());
}

TEST(Color95Button, GlyphCountCaptionColourAndLayout)
{
    TColor95Button btn;
    QImage four(64, 16, QImage::Format_RGB32), wide(80, 16, QImage::Format_RGB32);
    four.fill(Qt::white);
    wide.fill(Qt::white);
    // The count follows from width over height: 64 / 16 = 4 images. A strip of 80 / 16 = 5 is
    // above the limit of four and counts as one image, while an explicit count of 9 is cut to 4.
    btn.SetGlyph(four);
    EXPECT_EQ(btn.NumGlyphs(), 4);
    btn.SetGlyph(wide);
    EXPECT_EQ(btn.NumGlyphs(), 1);
    btn.SetNumGlyphs(9);
    EXPECT_EQ(btn.NumGlyphs(), 4);

    // The default options pick the caption colour by the lightness of the face: black on light,
    // white on dark.
    btn.SetColor(0xEBEBEB);
    EXPECT_EQ(btn.CaptionColor(), clBlack);
    btn.SetColor(RGB(20, 20, 60));
    EXPECT_EQ(btn.CaptionColor(), clWhite);

    // A 16 x 16 glyph alone is centred: margin (21 - 16 + 1) div 2 = 3.
    QImage glyph(16, 16, QImage::Format_RGB32);
    glyph.fill(Qt::black);
    glyph.setPixel(0, 15, qRgb(255, 0, 255));
    btn.SetGlyph(glyph);
    QPoint gp;
    QRect tr;
    // The rectangle is given by its edges, 23 - 2 = 21 across. With the margin of 3 the glyph
    // starts at 2 + 3 = 5 in both directions.
    btn.CalcLayout({2, 2, 23, 23}, gp, tr);
    EXPECT_EQ(gp, QPoint(5, 5));
    // The bottom-left colour is transparent; one image gives the embossed disabled look.
    QImage up = btn.GlyphFor(cbsUp);
    EXPECT_EQ(qAlpha(up.pixel(0, 15)), 0);
    QImage off = btn.GlyphFor(cbsDisabled);
    // Black glyph pixels turn into the button colour darkened by 48 in the disabled look.
    EXPECT_EQ(QColor(off.pixel(0, 0)).rgb(), ToQColor(DarkenColor(btn.Color(), 48)).rgb());
}

TEST(Color95Button, GlyphImagesShareOneListPerSize)
{
    // The cache exists only while some button holds a built image, so a button left alive by an
    // earlier test would break this one.
    ASSERT_EQ(TGlyphCache::Current(), nullptr);
    QImage small(16, 16, QImage::Format_RGB32), big(64, 32, QImage::Format_RGB32);
    small.fill(Qt::black);
    small.setPixel(0, 15, qRgb(255, 0, 255)); // the transparent colour
    big.fill(Qt::black);
    {
        // Held by pointer so that a can be destroyed in the middle of the test while b and c live
        // on.
        auto a = std::make_unique<TColor95Button>(), b = std::make_unique<TColor95Button>();
        TColor95Button c;
        a->SetGlyph(small);
        b->SetGlyph(small);
        c.SetGlyph(big); // two images of 32 x 32
        EXPECT_EQ(TGlyphCache::Current(), nullptr); // nothing built yet
        a->GlyphFor(cbsUp);
        a->GlyphFor(cbsUp); // built once
        b->GlyphFor(cbsUp);
        b->GlyphFor(cbsDisabled);
        c.GlyphFor(cbsDown);
        ASSERT_NE(TGlyphCache::Current(), nullptr);
        EXPECT_EQ(TGlyphCache::Current()->ListCount(), 2);
        // Lists are shared by image size, not by glyph: a and b use 16 x 16, c uses 32 x 32.
        EXPECT_EQ(a->GlyphList(), b->GlyphList());
        EXPECT_NE(a->GlyphList(), c.GlyphList());
        // Three slots for a up, b up and b disabled. The repeated call for a adds none, and a and
        // b don't share a slot although their glyphs are equal.
        EXPECT_EQ(a->GlyphList()->Count(), 3);
        EXPECT_EQ(c.GlyphList()->Size(), QSize(32, 32));
        EXPECT_EQ((std::vector<int>{a->GlyphSlot(cbsUp), b->GlyphSlot(cbsUp), b->GlyphSlot(cbsDisabled)}),
                  (std::vector<int>{0, 1, 2}));
        // A freed slot is taken by the next image.
        const TGlyphList* list = b->GlyphList();
        a.reset();
        // Destroying a gives back slot 0, which leaves the two images of b.
        EXPECT_EQ(list->Count(), 2);
        b->SetColor(0x00EBEBEB); // the images are made again for the new colour
        EXPECT_EQ(b->GlyphSlot(cbsUp), -1);
        // The colour change released the last 16 x 16 images, so their list is gone and only the
        // one of c remains. The list pointer taken above must not be used from here on.
        EXPECT_EQ(TGlyphCache::Current()->ListCount(), 1);
        b->GlyphFor(cbsDisabled);
        // b starts a new list, so its first image gets slot 0 again.
        EXPECT_EQ(b->GlyphSlot(cbsDisabled), 0);
        EXPECT_EQ(QColor(b->GlyphFor(cbsDisabled).pixel(0, 0)).rgb(), ToQColor(DarkenColor(0x00EBEBEB, 48)).rgb());
    }
    EXPECT_EQ(TGlyphCache::Current(), nullptr); // gone with its last image
}

TEST(Color95Button, EveryStylePaints)
{
    // Walks the styles by number, so a style added between these two is covered, while one added
    // after bsGradient is not. The loop only proves that painting runs through.
    for (int style = bsWin31; style <= bsGradient; ++style) {
        for (bool down : {false, true}) {
            QWidget parent;
            TColor95Button btn(&parent);
            btn.resize(40, 30);
            btn.SetColor(RGB(128, 128, 128));
            btn.SetStyle(TClr95ButtonStyle(style));
            btn.SetCaption("&Go");
            // A button without a group refuses to stay down, so the down case needs a group index,
            // set before SetDown.
            btn.SetGroupIndex(down ? 1 : 0);
            btn.SetDown(down);
            QImage img = render(&btn);
            EXPECT_FALSE(img.isNull()) << style;
        }
    }
    TColor95Button btn;
    btn.SetColor(RGB(128, 128, 128));
    QImage img = render(&btn);
    // The default style on a 25 x 25 button: the top-left corner is 12 lighter than the face, the
    // bottom-right pixel (24, 24) is 100 darker, and the middle keeps the face colour.
    EXPECT_EQ(QColor(img.pixel(0, 0)), ToQColor(LightenColor(RGB(128, 128, 128), 12)));
    EXPECT_EQ(QColor(img.pixel(24, 24)), ToQColor(DarkenColor(RGB(128, 128, 128), 100)));
    EXPECT_EQ(QColor(img.pixel(12, 12)), QColor(128, 128, 128));
}

TEST(ProLabel, AngleShadowsAndAlignment)
{
    TProLabel label;
    label.SetCaption("Shadow");
    // Angles are brought into 0 to 359: -90 becomes 270, and 725 - 2 * 360 leaves 5. Setting one
    // also turns auto size off.
    label.SetAngle(-90);
    EXPECT_EQ(label.Angle(), 270);
    EXPECT_FALSE(label.AutoSize());
    label.SetAngle(725);
    EXPECT_EQ(label.Angle(), 5);

    label.SetShadowStyle(ssThickShadow);
    auto draws = label.TextDraws();
    ASSERT_EQ(draws.size(), 6u); // four shadows, the highlight, the text
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(draws[i].offset, QPoint(i + 1, i + 1));
        EXPECT_EQ(draws[i].color, clBtnShadow);
    }
    EXPECT_EQ(draws[5].offset, QPoint(0, 0));
    EXPECT_EQ(label.ShadowStyle(), ssThickShadow);

    label.SetShadowStyle(ssRaised);
    label.SetShadowDepth(2);
    // Changing one shadow property by hand means the named style no longer describes the label, so
    // it reads back as custom.
    EXPECT_EQ(label.ShadowStyle(), ssCustom);

    TProLabel tall;
    tall.SetAutoSize(false);
    tall.SetCaption("Tall text");
    tall.resize(80, 4);
    tall.SetVerticalAlignment(vaCenter);
    const int th = tall.fontMetrics().height();
    // Text taller than the label is still centred, so it starts above the top edge and is cut on
    // both sides instead of only at the bottom.
    EXPECT_EQ(tall.TextRect().top(), (4 - th) / 2);
    EXPECT_LT(tall.TextRect().top(), 0);
    tall.setEnabled(false);
    EXPECT_EQ(tall.TextDraws().size(), 2u);
    for (int angle : {0, 45, 135, 200, 300})
        tall.SetAngle(angle), render(&tall);

    TProLabelEdit pair;
    EXPECT_EQ(pair.size(), QSize(250, 21));
    EXPECT_EQ(pair.Caption(), "LabelEdit:");
    pair.SetGap(4);
    // The label keeps 100 pixels and the gap takes 4, so the edit starts at 104 and gets the
    // remaining 250 - 104 = 146.
    EXPECT_EQ(pair.Edit()->geometry(), QRect(104, 0, 146, 21));
}

TEST(ProLabelEdit, LabelColourAutoSizeAndProxiedProperties)
{
    TProLabelEdit pair;
    EXPECT_FALSE(pair.AutoSize());
    pair.SetLabelColor(RGB(10, 200, 30));
    EXPECT_EQ(pair.Label()->Color(), RGB(10, 200, 30));
    // The pair's own colour goes to the edit field only; the label keeps the colour set through
    // SetLabelColor.
    pair.SetColor(clRed);
    QImage shot = render(&pair);
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(10, 200, 30)); // behind the label
    EXPECT_EQ(pair.Edit()->palette().color(QPalette::Base), QColor(255, 0, 0));

    QFont big = pair.font();
    big.setPixelSize(30);
    pair.setFont(big);
    EXPECT_EQ(pair.height(), 21); // without auto size the height stays
    pair.SetAutoSize(true);
    EXPECT_EQ(pair.height(), pair.Edit()->sizeHint().height());
    EXPECT_GT(pair.height(), 21);
    // With auto size on, the edit's size hint sets the height of the pair and the label follows.
    EXPECT_EQ(pair.Label()->height(), pair.height());

    pair.SetLabelLayout(vaBottom);
    pair.SetLabelShadowStyle(ssRaised);
    pair.SetLabelShadowDepth(2); // a single property makes the style custom, as on the label
    pair.SetLabelAlignment(taRightJustify);
    EXPECT_EQ(pair.Label()->VerticalAlignment(), vaBottom);
    EXPECT_EQ(pair.LabelShadowStyle(), ssCustom);
    EXPECT_EQ(pair.Label()->ShadowDepth(), 2);
    EXPECT_EQ(pair.Label()->Alignment(), taRightJustify);

    pair.SetMaxLength(3);
    pair.SetCharCase(TProLabelEdit::ecUpperCase);
    pair.SetPasswordChar('*');
    std::vector<int> downs;
    QString pressed;
    // The signals are emitted by the pair although the key events go to the inner edit.
    QObject::connect(&pair, &TProLabelEdit::keyDown, [&](int k, Qt::KeyboardModifiers) { downs.push_back(k); });
    QObject::connect(&pair, &TProLabelEdit::keyPress, [&](QChar c) { pressed += c; });
    for (const char* c : {"a", "b", "c", "d"})
        key(pair.Edit(), Qt::Key_A + (c[0] - 'a'), c);
    EXPECT_EQ(pair.Text(), "ABC");
    // keyPress reports each character as typed, before upper case and the length limit apply. So
    // it carries the lower-case letters and also the d that the limit of 3 keeps out of the text.
    EXPECT_EQ(pressed, "abcd");
    EXPECT_EQ(downs.size(), 4u);
    EXPECT_EQ(pair.Edit()->echoMode(), QLineEdit::Password);
    pair.SetReadOnly(true);
    key(pair.Edit(), Qt::Key_E, "e");
    EXPECT_EQ(pair.Text(), "ABC");
    pair.SetMaxLength(0);
    EXPECT_EQ(pair.MaxLength(), 0);
    pair.SetBorderStyle(TProLabelEdit::bsNone);
    EXPECT_FALSE(pair.Edit()->hasFrame());
}

TEST(RealSpinEdit, MinimumHeightFollowsTheFont)
{
    TRealSpinEdit e;
    QFont big = e.font();
    big.setPixelSize(40);
    e.setFont(big);
    const int font = e.fontMetrics().height(), system = QFontMetrics(QApplication::font()).height();
    ASSERT_GT(font, system);
    // The control's own font counts in full and the application font by a quarter. With heights of
    // 48 and 16, for example, this gives 4 + 48 + 4 + 2 = 58.
    EXPECT_EQ(e.minimumHeight(), 4 + font + system / 4 + 2);
    // A height below the minimum is raised to it.
    e.resize(60, 5);
    EXPECT_EQ(e.height(), e.minimumHeight());
}

TEST(RealSpinEdit, ValueRangeAndKeys)
{
    TRealSpinEdit e;
    EXPECT_EQ(e.text(), "0");
    EXPECT_EQ(e.Increment(), 1.0);
    e.SetMinValue(0.01);
    e.SetMaxValue(100);
    // Text that is no number reads as the minimum, not as zero.
    e.setText("abc");
    EXPECT_DOUBLE_EQ(e.Value(), 0.01);
    // SetValue clamps at once: 250 becomes the maximum of 100.
    e.SetValue(250);
    EXPECT_EQ(e.text(), "100");
    e.SetValue(2.5);
    EXPECT_EQ(e.text(), "2.5");
    key(&e, Qt::Key_Up);
    EXPECT_EQ(e.text(), "3.5");
    e.DownButton()->click();
    EXPECT_EQ(e.text(), "2.5");
    // A comma is taken as the decimal separator too.
    e.setText("1,25");
    EXPECT_DOUBLE_EQ(e.Value(), 1.25);
    // setText goes around the range, so 500 stays in the field until the focus leaves and the
    // value is clamped to 100.
    e.setText("500");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&e, &out);
    EXPECT_EQ(e.text(), "100");

    e.setText("");
    key(&e, Qt::Key_A, "a");
    EXPECT_EQ(e.text(), "");
    key(&e, Qt::Key_7, "7");
    EXPECT_EQ(e.text(), "7");
    // Switching the editor off blocks typing and deleting alike. Read-only, set below, also stops
    // the arrow key from stepping.
    e.SetEditorEnabled(false);
    key(&e, Qt::Key_8, "8");
    key(&e, Qt::Key_Backspace);
    EXPECT_EQ(e.text(), "7");
    e.setReadOnly(true);
    key(&e, Qt::Key_Up);
    EXPECT_EQ(e.text(), "7");

    // No range has been set here, so large and negative values pass unclamped.
    TRealSpinEdit free;
    free.SetValue(12345.5);
    EXPECT_EQ(free.text(), "12345.5");
    // The text is rounded for display and trailing zeros are dropped, so -3.00004 shows as -3.
    free.SetValue(-3.00004);
    EXPECT_EQ(free.text(), "-3");
}

TEST(ExtListBox, OddEvenAndSelectedLines)
{
    TExtListBox box;
    for (int i = 0; i < 6; ++i)
        box.addItem(QString::number(i));
    EXPECT_EQ(box.LineColorOdd, RGB(255, 255, 0));
    for (int i : {1, 3, 5})
        EXPECT_EQ(box.LineColor(i), RGB(255, 255, 0));
    for (int i : {0, 2, 4})
        EXPECT_EQ(box.LineColor(i), clWhite);
    // Row 3 is an odd line, so this shows that the selection colour wins over the stripe.
    box.setCurrentRow(3);
    EXPECT_EQ(box.LineColor(3), box.LineColorSelected);
    EXPECT_EQ(box.TextColor(3), box.FontSelectedColor);
    box.resize(100, 200);
    render(&box);
}

TEST(ColorPanels, BevelShadesAndOwnerColour)
{
    TColorPanel panel;
    panel.SetColor(RGB(100, 100, 100));
    // The bevel, the button and the child panel take the owner's colour when they are constructed,
    // so the panel's colour has to be set first.
    TClrBevel bevel(&panel);
    EXPECT_EQ(bevel.Color, RGB(100, 100, 100));
    TColor95Button inPanel(&panel);
    EXPECT_EQ(inPanel.Color(), RGB(100, 100, 100));
    TColorPanel child(&panel);
    EXPECT_EQ(child.Color(), RGB(100, 100, 100));
    EXPECT_TRUE(child.Caption.isEmpty());

    bevel.resize(10, 8);
    bevel.Style = bsRaised;
    auto lines = bevel.Lines();
    ASSERT_EQ(lines.size(), 4u);
    // The shades lie 48 above and below the colour: 148 for the light lines and 52 for the dark
    // ones. The bottom line sits in row 8 - 1 = 7.
    EXPECT_EQ(lines[0].color, RGB(148, 148, 148));
    EXPECT_EQ(lines[3].color, RGB(52, 52, 52));
    EXPECT_EQ(lines[3].a, QPoint(0, 7));
    bevel.Shape = bsRightLine;
    bevel.Style = bsLowered;
    lines = bevel.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The right line is two pixels wide, so it begins at column 10 - 2 = 8. Lowered swaps the
    // shades and puts the dark line first.
    EXPECT_EQ(lines[0].a.x(), 8);
    EXPECT_EQ(lines[0].color, RGB(52, 52, 52));
    bevel.Shape = bsSpacer;
    EXPECT_TRUE(bevel.Lines().empty());

    TColorPanel plain;
    plain.SetColor(RGB(100, 100, 100));
    plain.resize(20, 10);
    QImage img = render(&plain);
    // The panel's own edge uses a step of 64, giving 164 at the top left and 36 at the bottom
    // right.
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(164, 164, 164));
    EXPECT_EQ(QColor(img.pixel(19, 9)), QColor(36, 36, 36));
    EXPECT_EQ(QColor(img.pixel(10, 5)), QColor(100, 100, 100));
}

TEST(UrlControls, OpenAddressOrCaption)
{
    std::vector<std::string> opened;
    // The handler records the address and stands in for the desktop, so no browser or mail program
    // is started.
    SetShellOpenHandler([&](const std::string& s) { opened.push_back(s); return true; });
    TProUrlLabel link;
    EXPECT_EQ(link.FontColor(), clBlue);
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    link.SetCaption("https://example.org/");
    link.resize(100, 20);
    mouse(&link, QEvent::MouseButtonPress, {3, 3});
    EXPECT_EQ(link.FontColor(), clRed);
    // The label is 100 wide, so this release falls outside: nothing opens, the link isn't marked
    // as visited and the colour goes back to blue.
    mouse(&link, QEvent::MouseButtonRelease, {300, 3});
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(link.FontColor(), clBlue);
    mouse(&link, QEvent::MouseButtonPress, {3, 3});
    mouse(&link, QEvent::MouseButtonRelease, {3, 3});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://example.org/");
    EXPECT_TRUE(link.Visited());
    EXPECT_EQ(link.FontColor(), 0x800000);
    // With hovering on, the underline appears only while the mouse is over the link. Leaving
    // restores the visited colour, not the blue of a fresh link.
    link.SetCanHover(true);
    EXPECT_FALSE(link.font().underline());
    enter(&link);
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.FontColor(), clWhite);
    leave(&link);
    EXPECT_EQ(link.FontColor(), 0x800000);
    // A set URL takes precedence; the caption is only the fallback when there is none.
    link.URL = "mailto:someone@example.org";
    mouse(&link, QEvent::MouseButtonPress, {3, 3});
    mouse(&link, QEvent::MouseButtonRelease, {3, 3});
    EXPECT_EQ(opened.back(), "mailto:someone@example.org");

    TProUrlImage image;
    image.resize(10, 10);
    image.URL = "https://example.org/img";
    mouse(&image, QEvent::MouseButtonRelease, {3, 3});
    EXPECT_EQ(opened.back(), "https://example.org/img");
    EXPECT_FALSE(ShellOpenFile(""));
    // Two from the label and one from the image. The empty name is refused before it reaches the
    // handler.
    EXPECT_EQ(opened.size(), 3u);
    // The handler outlives the test but refers to the local list, so it must be removed before
    // that list goes.
    SetShellOpenHandler({});
}

TEST(BitmapButton, LooksFollowTheMouse)
{
    std::vector<QImage> images(3, QImage(4, 4, QImage::Format_RGB32));
    images[0].fill(Qt::red);
    images[1].fill(Qt::green);
    images[2].fill(Qt::blue);
    TBitmapButton b;
    EXPECT_EQ(b.size(), QSize(48, 47));
    EXPECT_EQ(b.CurrentImage(), nullptr);
    // The button only points at the list. The list is declared before the button and is therefore
    // destroyed after it.
    b.Images = &images;
    b.ImageIndexUp = 0;
    b.ImageIndexEnter = 1;
    b.ImageIndexDown = 2;
    std::vector<std::string> events;
    QObject::connect(&b, &TBitmapButton::mouseEntered, [&] { events.push_back("enter"); });
    QObject::connect(&b, &TBitmapButton::mouseLeft, [&] { events.push_back("leave"); });
    QObject::connect(&b, &TBitmapButton::mousePressed, [&] { events.push_back("down"); });
    QObject::connect(&b, &TBitmapButton::mouseReleased, [&] { events.push_back("up"); });
    enter(&b);
    EXPECT_EQ(b.CurrentImage(), &images[1]);
    mouse(&b, QEvent::MouseButtonPress, {2, 2});
    EXPECT_EQ(b.CurrentImage(), &images[2]);
    mouse(&b, QEvent::MouseButtonRelease, {2, 2});
    // Released inside the button, so the mouse is still over it and the look is hot, not up.
    EXPECT_EQ(b.Look(), TBitmapButton::lkHot);
    b.PostMouseLeave();
    // PostMouseLeave only queues the leave; the look changes once the event loop has run.
    QApplication::processEvents();
    EXPECT_EQ(b.Look(), TBitmapButton::lkUp);
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "down", "up", "leave"}));
    // Pressed on the button and released off it (the press holds the mouse): no command runs.
    events.clear();
    mouse(&b, QEvent::MouseButtonPress, {2, 2});
    // x = 60 is outside the 48 x 47 button: neither an up nor a leave event is reported, yet the
    // look goes straight back to up.
    mouse(&b, QEvent::MouseButtonRelease, {60, 20});
    EXPECT_EQ(events, (std::vector<std::string>{"down"}));
    EXPECT_EQ(b.Look(), TBitmapButton::lkUp);
    mouse(&b, QEvent::MouseButtonPress, {2, 2});
    // (47, 46) is the last pixel inside, so this release counts. The list was not cleared, hence
    // the two downs.
    mouse(&b, QEvent::MouseButtonRelease, {47, 46});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "down", "up"}));
    leave(&b);
    b.ImageIndexUp = 7; // outside the list: nothing drawn
    EXPECT_EQ(b.CurrentImage(), nullptr);
    render(&b);
}

TEST(HandCursors, NumbersMapToQtShapes)
{
    EXPECT_EQ(ProCursor(crProHandPoint).shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ProCursor(crProSmallHandPoint).shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ProCursor(crProGrabHand).shape(), Qt::OpenHandCursor);
    EXPECT_EQ(ProCursor(crProGrabHandArrow).shape(), Qt::OpenHandCursor);
    EXPECT_EQ(ProCursor(crProDragHand).shape(), Qt::ClosedHandCursor);
    // Zero is none of the hand numbers and falls back to the plain arrow.
    EXPECT_EQ(ProCursor(0).shape(), Qt::ArrowCursor);
}

TEST(ProButton, KindsSetCaptionResultAndRole)
{
    // Pins the number of kinds, so adding or removing one has to be noticed here.
    EXPECT_EQ(int(pbkKindCount), 223);
    struct Case {
        TProButtonKind kind;
        const char* caption;
        int result;
        bool isDefault, isCancel;
    } cases[] = {
        {pbkOk, "OK", 1, true, false},          {pbkCancel, "Cancel", 2, false, true},
        {pbkNoGer, "&Nein", 7, false, true},    {pbkCancelGer, "Abbrechen", 2, false, true},
        {pbkYesGer, "&Ja", 6, true, false},     {pbkHelpGer, "&Hilfe", 0, false, false},
        {pbkPrev, "< &Back", 0, false, false},  {pbkFinish, "&Finish", 10, true, false},
        {pbkAbort, "Abort", 3, false, false},   {pbkRetryFr, "", 4, false, false},
        {pbkIgnore, "&Ignore", 5, false, false}, {pbkAllChn, "", 8, false, false},
        {pbkDone, "&Done", 9, true, false},     {pbkNext, "&Next >", 0, true, false},
    };
    for (const auto& c : cases) {
        // A fresh button for each row, so nothing set by an earlier kind can carry over.
        TProButton b;
        b.SetKind(c.kind);
        EXPECT_EQ(b.text(), c.caption) << c.kind;
        EXPECT_EQ(b.ModalResult, c.result) << c.kind;
        EXPECT_EQ(b.isDefault(), c.isDefault) << c.kind;
        EXPECT_EQ(b.Cancel, c.isCancel) << c.kind;
        EXPECT_EQ(b.Kind(), c.kind);
    }
    TProButton b;
    b.SetKind(pbkNoGer);
    // pbkNoGer stands for result 7. With another result the button no longer matches its kind, so
    // Kind() reads back as custom.
    b.ModalResult = 1;
    EXPECT_EQ(b.Kind(), pbkCustom);
    // While loading, choosing a kind keeps the caption already set, so a stored text isn't
    // replaced by the standard one.
    b.Loading = true;
    b.setText("Stored");
    b.SetKind(pbkYes);
    EXPECT_EQ(b.text(), "Stored");

    QDialog dialog;
    // The dialog owns the button as its parent and deletes it.
    auto* ok = new TProButton(&dialog);
    ok->SetKind(pbkCancel);
    // A click passes the button's ModalResult, 2 for the cancel kind, to the dialog it sits in.
    ok->click();
    EXPECT_EQ(dialog.result(), 2);
}
