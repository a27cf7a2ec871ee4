/*
 * Lets the user edit a scanner's options, with a preview on which the scan area is drawn. The
 * dialog builds its controls from the option list the device reports. A changed control or a drawn
 * area goes into settings_, and a job then reads the options again with those settings; its answer
 * updates or rebuilds the controls, or restores good_, the last settings the device took. Previews
 * run as a separate job on a copy of the settings. EditScannerSettings wraps this up and remembers
 * settings and previews by device name while the program runs.
 */
#include "widgets/ScanSettings.h"

#include "widgets/Guard.h"
#include "widgets/ScanProgress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The order left, top, right, bottom matters: setArea and PreviewClick pair these names with
// coordinates by index.
const char* const kGeometry[] = {"tl-x", "tl-y", "br-x", "br-y"};
// The preview's width in pixels, whatever the bed.
constexpr double kPreviewPixels = 400;

// The suffix begins with a space because it is appended directly to the number, as in "300 dpi".
QString UnitSuffix(const std::string& unit)
{
    if (unit.empty())
        return {};
    if (unit == "us")
        return QString::fromUtf8(" \u00b5s");
    if (unit == "pixel")
        return " px";
    return " " + QString::fromStdString(unit);
}

// Ten significant digits hide binary rounding noise, and the decimal sign is a point in any
// locale, which is also the form Number reads.
std::string NumberText(double v) { return QString::number(v, 'g', 10).toStdString(); }

// Text that is not a number counts as 0.
double Number(const std::string& text)
{
    bool ok = false;
    const double v = QString::fromStdString(text).toDouble(&ok);
    return ok ? v : 0;
}

bool IsGeometry(const std::string& name)
{
    return std::find(std::begin(kGeometry), std::end(kGeometry), name) != std::end(kGeometry);
}

// What decides which controls the dialog has: when it is unchanged, only their values are set.
std::string Shape(const std::vector<TScanOption>& options)
{
    // Current values are left out on purpose: a new value alone keeps the string equal, while a
    // changed range, list, type or active state makes it differ. Control characters separate names
    // and options so that neighbouring texts do not run together.
    std::string shape;
    for (const TScanOption& o : options) {
        shape += o.Name + '\x1f' + char('0' + o.Type) + char('0' + o.Constraint) + (o.Active ? 'a' : '-') +
                 (o.Settable ? 's' : '-') + NumberText(o.Min) + ',' + NumberText(o.Max) + ',' + NumberText(o.Step);
        for (double v : o.List)
            shape += ',' + NumberText(v);
        for (const std::string& s : o.Strings)
            shape += '\x1f' + s;
        shape += '\x1e';
    }
    return shape;
}

// The options shown: single values with a name, active. The device's own preview switch is the
// Preview button's business.
bool Shown(const TScanOption& o)
{
    return !o.Name.empty() && o.Name != "preview" && o.Active && o.Count == 1 && o.Type != TScanOption::otButton &&
           o.Type != TScanOption::otGroup;
}

// The settings last accepted for a device, by its name. A function-local static is created at
// first use and lasts until the program ends.
std::map<std::string, TScanSettings>& Remembered()
{
    static std::map<std::string, TScanSettings> settings;
    return settings;
}

std::map<std::string, QImage>& RememberedPreviews()
{
    static std::map<std::string, QImage> previews;
    return previews;
}

} // namespace

TScanPreview::TScanPreview(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(240, 300);
    setCursor(Qt::CrossCursor);
}

void TScanPreview::SetBed(const QRectF& bed)
{
    bed_ = bed;
    update();
}

void TScanPreview::SetArea(const QRectF& area)
{
    // Dragging up or to the left gives a negative width or height; the rest of the class relies on
    // left <= right and top <= bottom.
    area_ = area.normalized();
    update();
}

void TScanPreview::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

// The rectangle in widget pixels where the bed is drawn: the largest one with the bed's
// proportions inside a 4 pixel margin, centred. A bed of 216 by 297 in a 240 by 300 widget has
// room for 232 by 292; the smaller scale is 292 / 297, so it is drawn about 212.4 by 292 with its
// left edge near 13.8.
QRectF TScanPreview::shown() const
{
    const QRectF room = QRectF(rect()).adjusted(4, 4, -4, -4);
    if (bed_.width() <= 0 || bed_.height() <= 0)
        return room;
    const double scale = std::min(room.width() / bed_.width(), room.height() / bed_.height());
    const QSizeF size(bed_.width() * scale, bed_.height() * scale);
    return QRectF(room.topLeft() + QPointF((room.width() - size.width()) / 2, (room.height() - size.height()) / 2), size);
}

// The inverse of the mapping in paintEvent. The result is clamped, so a drag that leaves the
// widget stops at the bed's edge.
QPointF TScanPreview::toBed(const QPointF& p) const
{
    const QRectF s = shown();
    // A widget smaller than its margins leaves no room, and the divisions below need a size above
    // zero.
    if (s.width() <= 0 || s.height() <= 0)
        return bed_.topLeft();
    const double x = bed_.left() + (p.x() - s.left()) / s.width() * bed_.width();
    const double y = bed_.top() + (p.y() - s.top()) / s.height() * bed_.height();
    return {std::clamp(x, bed_.left(), bed_.right()), std::clamp(y, bed_.top(), bed_.bottom())};
}

void TScanPreview::paintEvent(QPaintEvent*)
{
    Guard::Run(this, [&] {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Mid));
        const QRectF s = shown();
        p.fillRect(s, Qt::white);
        if (!picture_.isNull())
            p.drawImage(s, picture_);
        // Without a bed there is no scale to place the area by, so only the background and the
        // picture are drawn.
        if (bed_.width() <= 0 || bed_.height() <= 0 || area_.isEmpty())
            return;
        // Maps the area from bed units to widget pixels: its offset from the bed's corner, as a
        // fraction of the bed, times the drawn size.
        const QRectF a(s.left() + (area_.left() - bed_.left()) / bed_.width() * s.width(),
                       s.top() + (area_.top() - bed_.top()) / bed_.height() * s.height(),
                       area_.width() / bed_.width() * s.width(), area_.height() / bed_.height() * s.height());
        // Outside the area is dimmed; the area has a dashed frame.
        QPainterPath outside;
        // A QPainterPath fills by the odd-even rule unless told otherwise, so the second rectangle
        // becomes a hole in the first.
        outside.addRect(s);
        outside.addRect(a);
        p.fillPath(outside, QColor(0, 0, 0, 90));
        p.setPen(QPen(QColor(0, 90, 200), 1.5, Qt::DashLine));
        p.drawRect(a);
    });
}

void TScanPreview::mousePressEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        // Without a bed a pixel has no position to convert to, so no drag begins.
        if (e->button() != Qt::LeftButton || bed_.isEmpty())
            return;
        dragging_ = true;
        dragFrom_ = toBed(e->position());
        SetArea(QRectF(dragFrom_, dragFrom_));
    });
}

void TScanPreview::mouseMoveEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (dragging_)
            SetArea(QRectF(dragFrom_, toBed(e->position())));
    });
}

void TScanPreview::mouseReleaseEvent(QMouseEvent* e)
{
    Guard::Run(this, [&] {
        if (!dragging_ || e->button() != Qt::LeftButton)
            return;
        dragging_ = false;
        // The limit for a drag is one hundredth of the bed in each direction: on a 216 by 297 bed,
        // an area narrower than 2.16 or lower than 2.97 becomes the whole bed.
        SetArea(QRectF(dragFrom_, toBed(e->position())));
        // A click without a drag keeps no area: the whole bed is scanned.
        if (area_.width() < bed_.width() / 100 || area_.height() < bed_.height() / 100)
            SetArea(bed_);
        // Sent on release and not while the mouse moves, because the dialog answers it with a new
        // request to the device.
        emit AreaDrawn(area_);
    });
}

// The options must have been read with these same settings: good_ starts as a copy of them, as
// settings the device has already taken.
TScanSettingsDialog::TScanSettingsDialog(QWidget* parent, const TScannerDevice& device, const TScanSettings& settings,
                                         std::vector<TScanOption> options)
    : QDialog(parent), device_(device), settings_(settings), good_(settings), options_(std::move(options))
{
    setObjectName("ScanSettings");
    setWindowTitle(QString::fromStdString(device.Caption()));
    auto* outer = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    outer->addLayout(row, 1);
    Tabs = new QTabWidget;
    Tabs->setObjectName("Tabs");
    Tabs->setMinimumWidth(380);
    row->addWidget(Tabs, 1);
    auto* right = new QVBoxLayout;
    row->addLayout(right);
    Preview = new TScanPreview;
    Preview->setObjectName("Preview");
    right->addWidget(Preview, 1);
    auto* previewRow = new QHBoxLayout;
    PreviewBtn = new QPushButton("&Preview");
    PreviewBtn->setObjectName("PreviewBtn");
    previewRow->addWidget(PreviewBtn);
    PreviewBar = new QProgressBar;
    PreviewBar->setObjectName("PreviewBar");
    PreviewBar->setTextVisible(false);
    PreviewBar->setVisible(false);
    previewRow->addWidget(PreviewBar, 1);
    right->addLayout(previewRow);
    Status = new QLabel;
    Status->setObjectName("Status");
    Status->setWordWrap(true);
    outer->addWidget(Status);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText("&Scan");
    outer->addWidget(Buttons);
    Guard::Connect(Buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    Guard::Connect(Buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    Guard::Connect(PreviewBtn, &QPushButton::clicked, this, [this] { PreviewClick(); });
    Guard::Connect(Preview, &TScanPreview::AreaDrawn, this, [this](const QRectF& area) { setArea(area); });
    // Comes last because it fills Tabs and Preview, which must exist by then.
    build();
}

TScanSettingsDialog::~TScanSettingsDialog() = default;

bool TScanSettingsDialog::Busy() const
{
    // A finished job is let go of once its answer is taken in.
    return reading_ || previewing_;
}

// The pointer leads into options_ and is invalid once optionsRead replaces the list, so it must
// not be kept. Null when the device has no such option.
const TScanOption* TScanSettingsDialog::option(const std::string& name) const
{
    const auto at = std::find_if(options_.begin(), options_.end(), [&](const TScanOption& o) { return o.Name == name; });
    return at == options_.end() ? nullptr : &*at;
}

// Records one value and asks the device again, since a change may alter other options, their
// ranges or whether they are active.
void TScanSettingsDialog::Set(const std::string& name, const std::string& value)
{
    SetScanSetting(settings_, name, value);
    reload();
}

// Takes the area in bed units. A corner the device has no option for is skipped, and one reload
// covers the four values together.
void TScanSettingsDialog::setArea(const QRectF& area)
{
    const double values[] = {area.left(), area.top(), area.right(), area.bottom()};
    for (int i = 0; i < 4; ++i)
        if (option(kGeometry[i]))
            SetScanSetting(settings_, kGeometry[i], NumberText(values[i]));
    reload();
}

void TScanSettingsDialog::reload()
{
    // Replaces a reading still under way: its answer would describe older settings, so only the
    // newest request counts.
    reading_ = std::make_unique<TScanJob>(rqOptions, device_.Name, settings_);
    // Queued: the controls are rebuilt after the handler that changed one has returned.
    QObject::connect(reading_.get(), &TScanJob::Done, this, [this] { Guard::Run(this, [this] { optionsRead(); }); },
                     Qt::QueuedConnection);
    Status->setText("Reading the scanner's settings...");
    reading_->Start();
}

void TScanSettingsDialog::optionsRead()
{
    // The call is queued, so it can arrive after reload has replaced the job that sent it. The new
    // job is then not finished yet, and its own Done will bring the control back here.
    if (!reading_ || !reading_->Finished())
        return;
    // Moving the job out empties reading_, so Busy() no longer counts it and reload below can
    // store a new one; the old job is freed on return.
    const std::unique_ptr<TScanJob> job = std::move(reading_);
    if (job->Outcome() == TScanJob::ocDone) {
        options_ = job->Options;
        good_ = settings_;
        // Replaces the "Reading" message with the reason for a refusal just undone, or with
        // nothing.
        Status->setText(refused_);
        refused_.clear();
        build();
        return;
    }
    if (job->Outcome() == TScanJob::ocCancelled)
        return;
    // A value the device refused: back to the last settings it took, and say why.
    const QString reason = QString::fromStdString(job->Error());
    // Only settings that differ from good_ are worth a retry. If good_ itself fails, as when the
    // device is gone, another reload would fail the same way and repeat without end, so the error
    // is just shown.
    if (settings_ != good_) {
        settings_ = good_;
        reload();
        // Kept aside because reload has just overwritten the status line; the reason appears when
        // the reading with the good settings succeeds.
        refused_ = reason;
    } else {
        Status->setText(reason);
    }
    // options_ still holds the last accepted answer, so this puts the old value back into the
    // control the user changed.
    build();
}

// Chooses the control by type and constraint: a check box for a bool, a combo box for a list of
// values, a line edit for free text, otherwise a spin box. The order matters, as a string or
// number with a fixed list must become a combo box before its type is looked at. The widget has no
// parent yet; build places it in a form.
QWidget* TScanSettingsDialog::control(const TScanOption& o)
{
    // The handlers capture this copy because the option itself disappears when options_ is
    // replaced, while the control may live on.
    const std::string name = o.Name;
    QWidget* w = nullptr;
    if (o.Type == TScanOption::otBool) {
        auto* box = new QCheckBox(QString::fromStdString(o.Title));
        // Here and in the spin boxes the value is set before the signal is connected; otherwise
        // creating the control would already send a request to the device.
        box->setChecked(o.Value == "yes");
        Guard::Connect(box, &QCheckBox::toggled, this, [this, name](bool on) { Set(name, on ? "yes" : "no"); });
        w = box;
    } else if (o.Constraint == TScanOption::ocStrings || o.Constraint == TScanOption::ocList) {
        auto* combo = new QComboBox;
        const bool strings = o.Constraint == TScanOption::ocStrings;
        const size_t n = strings ? o.Strings.size() : o.List.size();
        for (size_t i = 0; i < n; ++i) {
            const std::string value = strings ? o.Strings[i] : NumberText(o.List[i]);
            combo->addItem(QString::fromStdString(value) + (strings ? QString() : UnitSuffix(o.Unit)),
                           QString::fromStdString(value));
            // Numbers are compared with a tolerance, as the device may write the same value
            // differently: "300.00" still selects 300.
            if (strings ? value == o.Value : std::fabs(o.List[i] - Number(o.Value)) < 1e-6)
                combo->setCurrentIndex(int(i));
        }
        // activated comes only from the user's choice, not from setCurrentIndex, and the item data
        // holds the value without its unit.
        Guard::Connect(combo, &QComboBox::activated, this,
                       [this, name, combo](int i) { Set(name, combo->itemData(i).toString().toStdString()); });
        w = combo;
    } else if (o.Type == TScanOption::otString) {
        auto* edit = new QLineEdit(QString::fromStdString(o.Value));
        Guard::Connect(edit, &QLineEdit::editingFinished, this, [this, name, edit] {
            // editingFinished also comes when the field merely loses focus; without this test,
            // tabbing through would start a reading each time.
            if (edit->isModified())
                Set(name, edit->text().toStdString());
        });
        w = edit;
    } else if (o.Type == TScanOption::otInt) {
        auto* spin = new QSpinBox;
        const bool range = o.Constraint == TScanOption::ocRange;
        // The limits keep the conversion within int, since a double beyond its range has no
        // defined int value.
        spin->setRange(range ? int(std::max(o.Min, -1e9)) : -1000000000, range ? int(std::min(o.Max, 1e9)) : 1000000000);
        spin->setSingleStep(range && o.Step >= 1 ? int(o.Step) : 1);
        spin->setValue(int(Number(o.Value)));
        spin->setSuffix(UnitSuffix(o.Unit));
        // With tracking on, typing 300 would report 3, 30 and 300 and start a reading for each.
        // Off, the value is reported when editing ends.
        spin->setKeyboardTracking(false);
        Guard::Connect(spin, &QSpinBox::valueChanged, this, [this, name](int v) { Set(name, std::to_string(v)); });
        w = spin;
    } else {
        auto* spin = new QDoubleSpinBox;
        const bool range = o.Constraint == TScanOption::ocRange;
        // Whole steps show whole numbers: "300 dpi", not "300.00 dpi".
        const bool whole = o.Step >= 1 && o.Step == std::floor(o.Step) && o.Min == std::floor(o.Min);
        // A step of 0.005 gets four decimals; a step of 0.1, or none, gets two.
        spin->setDecimals(whole ? 0 : o.Step > 0 && o.Step < 0.01 ? 4 : 2);
        spin->setRange(range ? o.Min : -1e9, range ? o.Max : 1e9);
        spin->setSingleStep(range && o.Step > 0 ? o.Step : 1);
        spin->setValue(Number(o.Value));
        spin->setSuffix(UnitSuffix(o.Unit));
        spin->setKeyboardTracking(false);
        Guard::Connect(spin, &QDoubleSpinBox::valueChanged, this, [this, name](double v) { Set(name, NumberText(v)); });
        w = spin;
    }
    // build finds the control again by this name when it only updates values.
    w->setObjectName(QString::fromStdString(name));
    w->setToolTip(QString::fromStdString(o.Description));
    w->setEnabled(o.Settable);
    return w;
}

void TScanSettingsDialog::build()
{
    // The same controls as before: only their values change, so a control in use is never
    // pulled from under the mouse.
    const std::string shape = Shape(options_);
    if (property("shape").toString().toStdString() == shape) {
        for (const TScanOption& o : options_) {
            if (!Shown(o))
                continue;
            QWidget* w = Tabs->findChild<QWidget*>(QString::fromStdString(o.Name));
            if (!w)
                continue;
            // Setting a value would otherwise emit the change signal, call Set and start another
            // reading, whose answer leads back here.
            const QSignalBlocker block(w);
            if (auto* box = qobject_cast<QCheckBox*>(w))
                box->setChecked(o.Value == "yes");
            else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                for (int i = 0; i < combo->count(); ++i)
                    if (o.Constraint == TScanOption::ocStrings ? combo->itemData(i).toString().toStdString() == o.Value
                                                               : std::fabs(combo->itemData(i).toDouble() - Number(o.Value)) < 1e-6)
                        combo->setCurrentIndex(i);
            } else if (auto* edit = qobject_cast<QLineEdit*>(w))
                edit->setText(QString::fromStdString(o.Value));
            else if (auto* spin = qobject_cast<QSpinBox*>(w))
                spin->setValue(int(Number(o.Value)));
            else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(w))
                dspin->setValue(Number(o.Value));
        }
        showArea();
        return;
    }
    setProperty("shape", QString::fromStdString(shape));
    const int current = Tabs->currentIndex();
    while (Tabs->count() > 0) {
        // removeTab only takes the page out of the tab widget; the page and its controls must be
        // deleted separately.
        QWidget* page = Tabs->widget(0);
        Tabs->removeTab(0);
        delete page;
    }
    QFormLayout* form = nullptr;
    // Starts a new tab and points form at its layout, so the options that follow land there until
    // the next group.
    auto page = [&](const std::string& title) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* inner = new QWidget;
        form = new QFormLayout(inner);
        scroll->setWidget(inner);
        Tabs->addTab(scroll, QString::fromStdString(title.empty() ? "General" : title));
    };
    for (const TScanOption& o : options_) {
        if (o.Type == TScanOption::otGroup) {
            form = nullptr;
            page(o.Title);
            continue;
        }
        if (!Shown(o))
            continue;
        // Options listed before the first group get a page of their own, titled "General".
        if (!form)
            page("");
        QWidget* w = control(o);
        if (o.Type == TScanOption::otBool)
            form->addRow(QString(), w);
        else
            form->addRow(QString::fromStdString(o.Title) + ":", w);
    }
    // A group with nothing to set is no page.
    for (int i = Tabs->count() - 1; i >= 0; --i) {
        // Going from the last tab to the first keeps the indexes still to be visited valid when a
        // page is removed.
        auto* scroll = qobject_cast<QScrollArea*>(Tabs->widget(i));
        auto* layout = scroll && scroll->widget() ? qobject_cast<QFormLayout*>(scroll->widget()->layout()) : nullptr;
        if (layout && layout->rowCount() == 0) {
            QWidget* empty = Tabs->widget(i);
            Tabs->removeTab(i);
            delete empty;
        }
    }
    // Stays on the tab the user had, as far as it exists: index 3 with two tabs left becomes 1,
    // and the -1 of an empty tab widget becomes 0.
    Tabs->setCurrentIndex(std::clamp(current, 0, std::max(0, Tabs->count() - 1)));
    showArea();
}

// Gives the whole bed and the current area. The bed runs from the minimum of the top left options
// to the maximum of the bottom right ones, so the four corners must exist and have ranges;
// otherwise the result is false and the arguments stay unchanged.
bool TScanSettingsDialog::bed(QRectF& bed, QRectF& area) const
{
    const TScanOption *l = option("tl-x"), *t = option("tl-y"), *r = option("br-x"), *b = option("br-y");
    for (const TScanOption* o : {l, t, r, b})
        if (!o || o->Constraint != TScanOption::ocRange)
            return false;
    bed = QRectF(QPointF(l->Min, t->Min), QPointF(r->Max, b->Max));
    area = QRectF(QPointF(Number(l->Value), Number(t->Value)), QPointF(Number(r->Value), Number(b->Value)));
    return true;
}

void TScanSettingsDialog::showArea()
{
    QRectF full, area;
    if (!bed(full, area)) {
        // An empty bed switches off drawing an area and leaves the preview as a plain picture.
        Preview->SetBed({});
        return;
    }
    Preview->SetBed(full);
    Preview->SetArea(area);
}

void TScanSettingsDialog::PreviewClick()
{
    // While a preview runs the button reads Stop. The click only cancels; the button is reset in
    // previewDone once the job reports its end.
    if (previewing_ && !previewing_->Finished()) {
        previewing_->Cancel();
        return;
    }
    // The whole bed at a resolution that makes the preview a few hundred pixels wide.
    TScanSettings p = settings_;
    // The user's area must not crop the preview. If the bed is unknown, no corners are sent at
    // all. p is a copy, so the settings for the real scan stay as they are.
    p.erase(std::remove_if(p.begin(), p.end(), [](const auto& s) { return IsGeometry(s.first); }), p.end());
    if (const TScanOption* o = option("preview"); o && o->Editable())
        SetScanSetting(p, "preview", "yes");
    QRectF full, area;
    const bool known = bed(full, area);
    if (known) {
        const double corners[] = {full.left(), full.top(), full.right(), full.bottom()};
        for (int i = 0; i < 4; ++i)
            SetScanSetting(p, kGeometry[i], NumberText(corners[i]));
    }
    if (const TScanOption* res = option("resolution"); res && res->Editable()) {
        const double width = known ? full.width() : 0;
        // Divides the wanted pixels by the bed's width in inches, reading the width as
        // millimetres: 215.9 is 8.5 inches, and 400 / 8.5 is about 47 dpi. Without a known width
        // or a dpi unit it starts from 75.
        double dpi = width > 0 && res->Unit == "dpi" ? kPreviewPixels / (width / 25.4) : 75;
        if (res->Constraint == TScanOption::ocRange) {
            dpi = std::clamp(dpi, res->Min, res->Max);
            // Goes up to the next value on the device's grid: with a minimum of 30 and a step of
            // 10, 47 becomes 30 + 2 * 10 = 50.
            if (res->Step > 0)
                dpi = res->Min + std::ceil((dpi - res->Min) / res->Step) * res->Step;
        } else if (res->Constraint == TScanOption::ocList && !res->List.empty()) {
            // Takes the smallest listed value that is not below the wanted one, or the largest if
            // none reaches it: 47 with 300, 75, 150 gives 75. lower_bound needs a sorted list, and
            // the device's order is not relied on.
            std::vector<double> list = res->List;
            std::sort(list.begin(), list.end());
            const auto at = std::lower_bound(list.begin(), list.end(), dpi);
            dpi = at == list.end() ? list.back() : *at;
        }
        SetScanSetting(p, "resolution", NumberText(res->Type == TScanOption::otInt ? std::round(dpi) : dpi));
    }
    previewing_ = std::make_unique<TScanJob>(rqScan, device_.Name, p);
    Guard::Connect(previewing_.get(), &TScanJob::Progress, this, [this](int percent) {
        // A range of 0 to 0 makes Qt show a busy bar, used while the percentage is negative, that
        // is, unknown.
        PreviewBar->setRange(0, percent < 0 ? 0 : 100);
        PreviewBar->setValue(std::max(0, percent));
    });
    // Queued because previewDone destroys the job, which must not happen while the job is still
    // emitting Done.
    QObject::connect(previewing_.get(), &TScanJob::Done, this, [this] { Guard::Run(this, [this] { previewDone(); }); },
                     Qt::QueuedConnection);
    PreviewBtn->setText("&Stop");
    PreviewBar->setRange(0, 0);
    PreviewBar->setVisible(true);
    previewing_->Start();
}

void TScanSettingsDialog::previewDone()
{
    if (!previewing_ || !previewing_->Finished())
        return;
    // The job leaves the member first, so the next click starts a new preview; the picture below
    // stays valid until this function returns.
    const std::unique_ptr<TScanJob> job = std::move(previewing_);
    PreviewBtn->setText("&Preview");
    PreviewBar->setVisible(false);
    if (job->Outcome() == TScanJob::ocDone) {
        const TBitmap32& b = job->Picture;
        // This QImage only borrows the bitmap's pixels, four bytes each, and the bitmap goes with
        // the job. copy() gives the preview pixels of its own.
        Preview->SetPicture(QImage(reinterpret_cast<const uchar*>(b.Bits()), b.Width(), b.Height(),
                                   qsizetype(b.Width()) * 4, QImage::Format_RGB32)
                                .copy());
    } else if (job->Outcome() != TScanJob::ocCancelled) {
        // A failed preview leaves the previous picture in place and only reports the reason.
        Status->setText(QString::fromStdString(job->Error()));
    }
}

// Returns true and writes settings only when the user accepts the dialog; false means a cancel,
// and a failed reading with nothing remembered is reported by Check().
bool EditScannerSettings(QWidget* parent, const TScannerDevice& device, TScanSettings& settings)
{
    const auto remembered = Remembered().find(device.Name);
    // Settings remembered for this device take precedence over the ones passed in.
    TScanSettings start = remembered != Remembered().end() ? remembered->second : settings;
    TScanJob job(rqOptions, device.Name, start);
    RunScanJobWithProgress(parent, job, "Reading the scanner's settings...", 400);
    if (job.Outcome() == TScanJob::ocCancelled)
        return false;
    if (job.Outcome() != TScanJob::ocDone && remembered != Remembered().end()) {
        // Settings that no longer suit the device are forgotten.
        Remembered().erase(remembered);
        // Runs at most once more: the entry is gone, so the second call starts from the caller's
        // settings and cannot come back here.
        return EditScannerSettings(parent, device, settings);
    }
    job.Check();
    TScanSettingsDialog dialog(parent, device, start, job.Options);
    if (const auto preview = RememberedPreviews().find(device.Name); preview != RememberedPreviews().end())
        dialog.Preview->SetPicture(preview->second);
    const int result = dialog.exec();
    // Kept whether or not the dialog was accepted, so a preview already made is there the next
    // time.
    if (!dialog.Preview->Picture().isNull())
        RememberedPreviews()[device.Name] = dialog.Preview->Picture();
    if (result != QDialog::Accepted)
        return false;
    settings = dialog.Settings();
    Remembered()[device.Name] = settings;
    return true;
}
