/*
 * Shows a folder in a list view and a report view that share one model and one selection, and has
 * thumbnails made on a worker thread. BrowseTo saves the old folder's cache, lists the new folder
 * and may read its cache file on a separate thread. Painting a thumbnail cell calls
 * RequestThumbnail, which uses the cache or batches a request. flushRequests passes the batch to
 * the worker, and takeResult stores the answer and repaints the row. Tokens weed out answers that
 * belong to an earlier folder or to a reset.
 */
#include "shell/VirtualExplorerListviewEx.h"

#include "widgets/Guard.h"
#include "widgets/ToolsAndUtils.h"

#include <QApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStackedLayout>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QColor qc(TColor c)
{
    const TColor rgb = ColorToRGB(c);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// An empty string stays empty, so that "no folder" does not turn into the root "/".
std::string withSlash(std::string s)
{
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

// 3D edges of the border styles: outer and inner lines, each light on top-left or bottom-right.
void drawEdge(QPainter& p, QRect r, bool outerRaised, bool innerRaised, bool outer, bool inner)
{
    const QColor light(255, 255, 255), shadow(128, 128, 128), dark(64, 64, 64), face(212, 208, 200);
    // The bottom and right lines are drawn last, so they own the top-right and bottom-left corner
    // pixels.
    auto frame = [&](QRect q, const QColor& topLeft, const QColor& bottomRight) {
        p.fillRect(QRect(q.left(), q.top(), q.width(), 1), topLeft);
        p.fillRect(QRect(q.left(), q.top(), 1, q.height()), topLeft);
        p.fillRect(QRect(q.left(), q.bottom(), q.width(), 1), bottomRight);
        p.fillRect(QRect(q.right(), q.top(), 1, q.height()), bottomRight);
    };
    if (outer)
        frame(r, outerRaised ? face : shadow, outerRaised ? dark : light);
    if (inner)
        frame(r.adjusted(1, 1, -1, -1), innerRaised ? light : dark, innerRaised ? shadow : face);
}

// The icon and list styles. On a grid (Small Icons) an item keeps within its cell: a name longer
// than the cell is cut with an ellipsis instead of running under its neighbour, and every item is
// the cell's height, so that a name in a taller script does not leave its row.
class TPlainDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // With the 180x20 grid of Small Icons, a hint of 240x26 becomes 180x20 and one of 90x18
    // becomes 90x20. The icon style is not in list mode and the list style has no grid, so both
    // keep the natural size.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        const auto* view = qobject_cast<const QListView*>(option.widget);
        if (!view || view->viewMode() != QListView::ListMode || !view->gridSize().isValid())
            return size;
        return QSize(std::min(size.width(), view->gridSize().width()), view->gridSize().height());
    }
};

QDateTime modifiedOf(const struct stat& st)
{
    // Whole milliseconds, the rest is cut off: 1 s and 500000000 ns give 1500. The seconds are
    // widened before the multiplication so that it cannot overflow 32 bits.
    return QDateTime::fromMSecsSinceEpoch(int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

QString dateText(const QDateTime& t)
{
    // The shown date without its seconds.
    QString s = t.toString("yyyy-MM-dd HH:mm:ss");
    const qsizetype colon = s.lastIndexOf(':');
    // "10:20:30" becomes "10:20". An invalid time formats as an empty string and stays empty,
    // which DetailsText relies on to leave the part out.
    return colon < 0 ? s : s.left(colon);
}

} // namespace

// ---- the model ----

TAlbumModel::TAlbumModel(TVirtualExplorerListviewEx& owner) : QAbstractTableModel(&owner), owner_(owner) {}

// The table is flat. Answering for a valid parent as well would make the tree view look for
// children under its rows.
int TAlbumModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(nodes_.size()); }

int TAlbumModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant TAlbumModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(nodes_.size()))
        return {};
    const TAlbumNode& n = nodes_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case colName: return n.Name;
        case colSize: return n.IsFolder ? QString() : qs(FileSizeText(n.Size));
        case colType: {
            if (n.IsFolder)
                return QString("File Folder");
            const std::string ext = LowerExtension(n.Path);
            // The extension comes with its dot, which substr drops: ".jpg" shows as "JPG File".
            return ext.empty() ? QString("File") : qs(ext.substr(1)).toUpper() + " File";
        }
        case colModified: return n.Modified.toString("yyyy-MM-dd HH:mm:ss");
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == colName)
            return owner_.IconFor(n, owner_.ViewStyle() == vsxIcon);
        return {};
    case Qt::BackgroundRole: {
        // The type tint; selected items take the selection colours instead.
        const TThumbsOptions& o = owner_.ThumbsOptions;
        const std::string ext = LowerExtension(n.Path);
        // With thMultipleColors a type whose colour is clNone gets no tint, and HighlightColor is
        // not used in its place. PaintCell asks for this same role, so thumbnail cells and report
        // rows are tinted alike.
        if (o.Highlight == thMultipleColors) {
            const TColor c = ImageTypeList().ColorOf(ext);
            if (c != clNone)
                return QBrush(qc(c));
        } else if (o.Highlight == thSingleColor && ImageTypeList().Contains(ext)) {
            return QBrush(qc(o.HighlightColor));
        }
        return {};
    }
    case Qt::TextAlignmentRole:
        return index.column() == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::UserRole:
        return qs(n.Path);
    default:
        return {};
    }
}

QVariant TAlbumModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* names[] = {"Name", "Size", "Type", "Date Modified"};
    return section >= 0 && section < colCount ? QString(names[section]) : QVariant();
}

void TAlbumModel::sort(int column, Qt::SortOrder order)
{
    // A column out of range, such as -1, falls back to the nearest valid one, so less and the sort
    // menu see a real column.
    sortColumn_ = std::clamp(column, 0, colCount - 1);
    sortOrder_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Selection and current item hang on persistent indexes, which hold row numbers. Each is noted
    // by its path here and pointed at that path's new row after the sort. Without this the
    // selection would stay on the row and land on another file.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::string> paths;
    for (const QModelIndex& i : before)
        paths.push_back(i.row() < int(nodes_.size()) ? nodes_[size_t(i.row())].Path : std::string());
    // Names that differ only in letter case are two files: they keep one order, by their bytes.
    auto byName = [](const TAlbumNode& a, const TAlbumNode& b) {
        const int c = QString::compare(a.Name, b.Name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Path < b.Path;
    };
    auto less = [&](const TAlbumNode& a, const TAlbumNode& b) {
        // Equal sizes, types or dates leave the switch and are ordered by name, so the result does
        // not depend on the order in which the folder was read.
        switch (sortColumn_) {
        case colSize:
            if (a.Size != b.Size)
                return a.Size < b.Size;
            break;
        case colType: {
            const int c = QString::compare(qs(LowerExtension(a.Path)), qs(LowerExtension(b.Path)));
            if (c != 0)
                return c < 0;
            break;
        }
        case colModified:
            if (a.Modified != b.Modified)
                return a.Modified < b.Modified;
            break;
        default: break;
        }
        return byName(a, b);
    };
    std::stable_sort(nodes_.begin(), nodes_.end(), [&](const TAlbumNode& a, const TAlbumNode& b) {
        // The parent entry, then the folders, stay ahead of the files whatever the order.
        const int ra = a.Name == ".." && a.IsFolder ? 0 : a.IsFolder ? 1 : 2;
        const int rb = b.Name == ".." && b.IsFolder ? 0 : b.IsFolder ? 1 : 2;
        if (ra != rb)
            return ra < rb;
        // Descending swaps the arguments instead of negating the result. A negated comparison
        // would put equal items before each other, which std::stable_sort does not allow.
        return order == Qt::AscendingOrder ? less(a, b) : less(b, a);
    });
    // Has to come before the RowOf calls below, which read the map this rebuilds.
    reindex();
    QModelIndexList after;
    for (size_t i = 0; i < paths.size(); ++i) {
        const int row = RowOf(paths[i]);
        after.push_back(row < 0 ? QModelIndex() : index(row, before[int(i)].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TAlbumModel::Fill(const std::string& folder, bool keep)
{
    // With keep, as RefreshView asks, thumbnail states are carried over by path, so a relisting
    // does not request every picture again. BrowseTo passes false and starts afresh.
    std::unordered_map<std::string, TAlbumNode> old;
    if (keep)
        for (TAlbumNode& n : nodes_)
            old.emplace(n.Path, std::move(n));
    std::vector<TAlbumNode> nodes;
    if (!folder.empty() && owner_.ListFolders) {
        auto folderNode = [](const std::string& path, const QString& name) {
            TAlbumNode n;
            n.Path = path;
            n.Name = name;
            n.IsFolder = true;
            n.State = tsFailed; // keeps its folder icon
            // A folder shows when it changed, as a file manager shows it; it has no size to show.
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0)
                n.Modified = modifiedOf(st);
            return n;
        };
        const std::string top = withSlash(owner_.TopFolder);
        // The ".." entry appears strictly below TopFolder, so browsing by it cannot climb above
        // that folder. At the top folder itself both strings are equally long and the entry is
        // left out.
        if (folder.size() > top.size() && folder.compare(0, top.size(), top) == 0) {
            // The search starts before the trailing slash. For "/pics/a/b/" it starts at the b and
            // finds the slash after a, which gives "/pics/a/".
            const std::string up = folder.substr(0, folder.find_last_of('/', folder.size() - 2) + 1);
            nodes.push_back(folderNode(up, ".."));
        }
        std::error_code ec;
        // The error_code forms keep a folder that cannot be read, or that vanishes midway, from
        // throwing. The loop just ends with what it has.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec)) {
                const std::string name = it->path().filename().string();
                nodes.push_back(folderNode(folder + name + "/", QString::fromUtf8(name.data(), qsizetype(name.size()))));
            }
    }
    if (!folder.empty()) {
        // Listed as bytes: a name that is not valid UTF-8 keeps its path, so its file can be read
        // and its thumbnail found again; only the shown name is decoded.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            const std::string name = it->path().filename().string();
            TAlbumNode n;
            n.Path = folder + name;
            // stat follows links, so a link to a regular file is listed as that file. Dangling
            // links, folders and devices are left out here.
            if (::stat(n.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            // The callback can veto a file by returning false. When it is not set, each regular
            // file is listed.
            if (owner_.OnEnumFolder && !owner_.OnEnumFolder(n.Path))
                continue;
            n.Name = QString::fromUtf8(name.data(), qsizetype(name.size()));
            n.Size = st.st_size;
            n.Modified = modifiedOf(st);
            n.ReadOnly = ::access(n.Path.c_str(), W_OK) != 0;
            if (auto it = old.find(n.Path); it != old.end()) {
                const TAlbumNode& o = it->second;
                // The index still holds, because a relisting does not clear the cache.
                n.CacheIndex = o.CacheIndex;
                n.Refresh = o.Refresh;
                n.State = o.State;
                // Carried over so that an answer still under way finds its node waiting in
                // takeResult.
                n.Token = o.Token;
                // A file that changed while shown is made again in place.
                if (n.State == tsCached && o.Modified != n.Modified) {
                    n.State = tsNone;
                    n.Refresh = true;
                }
            }
            nodes.push_back(std::move(n));
        }
    }
    beginResetModel();
    nodes_ = std::move(nodes);
    // Done inside the reset, so that whoever reacts to its end already finds the new rows through
    // RowOf.
    reindex();
    endResetModel();
    // The directory comes in no useful order, so the column and direction in force are applied
    // again. The reset has dropped the persistent indexes by now, which is why RefreshView
    // restores the selection itself.
    sort(sortColumn_, sortOrder_);
}

int TAlbumModel::RowOf(const std::string& path) const
{
    auto it = rows_.find(path);
    return it == rows_.end() ? -1 : it->second;
}

void TAlbumModel::RowChanged(int row)
{
    if (row >= 0 && row < int(nodes_.size()))
        emit dataChanged(index(row, 0), index(row, colCount - 1));
}

void TAlbumModel::reindex()
{
    // The map goes stale with each reordering or replacement of nodes_, so sort and Fill both
    // rebuild it.
    rows_.clear();
    for (size_t i = 0; i < nodes_.size(); ++i)
        rows_[nodes_[i].Path] = int(i);
}

// ---- cell painting ----

TThumbnailDelegate::TThumbnailDelegate(TVirtualExplorerListviewEx& owner) : QStyledItemDelegate(&owner), owner_(owner) {}

TThumbnailDelegate::TCaptionLine TThumbnailDelegate::captionLine(const QFont& font) const
{
    // sizeHint and paint ask for this again and again, so the sample is laid out once per font and
    // then remembered.
    const QString key = font.key();
    if (auto it = captionLines_.constFind(key); it != captionLines_.cend())
        return *it;
    // Names in scripts whose fonts stand taller than the list's own (Han, Hangul, Thai, Devanagari,
    // Arabic) would sit lower and lose their foot: every caption takes the line the tallest of them
    // needs, so that all sit on one baseline and none is cut.
    QTextLayout layout(QString::fromUtf8("\xC3\x81gj \xE6\x97\xA5\xE6\x9C\xAC \xED\x95\x9C\xEA\xB5\xAD "
                                         "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 \xE0\xA4\xB9\xE0\xA4\xBF "
                                         "\xD8\xB9\xD8\xB1\xD8\xA8"),
                       font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the sample does not wrap, so the one line measures all its scripts.
    line.setLineWidth(1e6);
    layout.endLayout();
    const QFontMetricsF own(font);
    // Ascent and descent are maximised separately. With 12 and 3 for the font itself and 15 and 5
    // for the sample, the ascent is 15 and the height 20.
    const TCaptionLine c{std::max(line.ascent(), own.ascent()),
                         std::max(line.ascent(), own.ascent()) + std::max(line.descent(), own.descent())};
    captionLines_.insert(key, c);
    return c;
}

QSize TThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const TThumbsOptions& o = owner_.ThumbsOptions;
    // The 4 extra pixels include the gap of 2 that paint leaves between cell and caption. A line
    // height of 17.2 is rounded up to 18 and gives 22.
    const int caption = o.HideCaptions ? 0 : int(std::ceil(captionLine(option.font).Height)) + 4;
    return QSize(o.Width + 2 * o.BorderSize, o.Height + 2 * o.BorderSize + (o.Details ? o.DetailsHeight : 0) + caption);
}

QImage TThumbnailDelegate::PaintCell(int row, bool selected, bool focused) const
{
    const TThumbsOptions& o = owner_.ThumbsOptions;
    const int cw = o.Width + 2 * o.BorderSize, ch = o.Height + 2 * o.BorderSize + (o.Details ? o.DetailsHeight : 0);
    // An image of zero width or height is null and cannot be painted on, hence at least one pixel
    // each way.
    QImage cell(std::max(cw, 1), std::max(ch, 1), QImage::Format_RGB32);
    TAlbumNode* node = owner_.Model().Node(row);
    const QColor listColor = owner_.palette().color(QPalette::Base);
    cell.fill(listColor);
    // A row without a node gives an empty cell in the list's colour.
    if (!node)
        return cell;
    QPainter p(&cell);
    const QPalette& pal = owner_.palette();
    QColor brush = pal.color(QPalette::Base);
    const QVariant tint = owner_.Model().data(owner_.Model().index(row, 0), Qt::BackgroundRole);
    if (tint.canConvert<QBrush>())
        brush = tint.value<QBrush>().color();
    // A file without a thumbnail gets neither fill nor frame unless BorderOnFiles is set. Its
    // selection then shows in the caption that paint draws.
    const bool framed = node->State == tsCached || o.BorderOnFiles;
    QRect imageRect(0, 0, cw, ch - (o.Details ? o.DetailsHeight : 0));
    const QRect detailsRect(0, imageRect.bottom() + 1, cw, o.Details ? o.DetailsHeight : 0);
    if (framed) {
        if (selected)
            brush = pal.color(focused ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
        p.fillRect(cell.rect(), brush);
    }
    if (o.Border == tbNone && !(focused && selected))
        imageRect.adjust(0, 0, -9, -9);
    if (o.Details) {
        QFont f = p.font();
        f.setPointSize(8);
        p.setFont(f);
        p.setPen(selected && focused ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText));
        // DetailsText separates its parts with a carriage return, while drawText breaks lines at a
        // newline.
        p.drawText(detailsRect, Qt::AlignCenter, owner_.DetailsText(row, false).replace('\r', '\n'));
    }
    bool pictured = false;
    if (node->State == tsCached) {
        QImage thumb;
        // When the cache cannot deliver the picture, pictured stays false and no small icon is
        // drawn either.
        if (owner_.Cache().LoadThumbnail(node->CacheIndex, thumb)) {
            const QPoint at(imageRect.left() + (imageRect.width() - thumb.width()) / 2,
                            imageRect.top() + (imageRect.height() - thumb.height()) / 2);
            p.drawImage(at, thumb);
            pictured = true;
        }
    } else {
        // The large icon needs room both ways: a 40x60 thumbnail box gets the 32 pixel icon even
        // with ShowXLIcons set.
        const int size = o.ShowXLIcons && o.Width >= 48 && o.Height >= 48 ? 48 : 32;
        const QPixmap icon = owner_.IconFor(*node, true).pixmap(size, size);
        p.drawPixmap(imageRect.left() + (imageRect.width() - icon.width()) / 2,
                     imageRect.top() + (imageRect.height() - icon.height()) / 2, icon);
    }
    // Drawn over a picture alone, since a cell without one already shows its type by the big icon.
    if (o.ShowSmallIcon && pictured) {
        const QPixmap small = owner_.IconFor(*node, false).pixmap(16, 16);
        // QRect::right is the last pixel inside the rectangle, so 1 is added to get the edge
        // before stepping 2 pixels in.
        p.drawPixmap(imageRect.right() + 1 - 2 - small.width(), 2, small);
    }
    if (framed) {
        if (o.Border == tbNone) {
            // The picture moves one pixel in and the frame's shadow shows right and below it.
            const QImage copy = cell.copy(0, 0, cw - 9, ch - 9);
            // TColor keeps red in the lowest byte: red 0x10, green 0x20 and blue 0x30 combine to
            // 0x302010.
            DrawShadedFrame(p, TColor(listColor.red() | listColor.green() << 8 | listColor.blue() << 16), 0, 0, cw - 9,
                            ch - 9);
            // The copy was taken before the frame was painted over the same pixels, so the picture
            // goes back on top intact.
            p.drawImage(1, 1, copy);
        }
        const QRect r = cell.rect();
        if (selected && focused) {
            QPen pen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // The outline drawn by drawRect reaches one pixel beyond the given width and height.
            // Without the -1 its right and bottom lines would fall outside the cell.
            p.drawRect(r.adjusted(0, 0, -1, -1));
        } else {
            switch (o.Border) {
            // The last two flags choose the lines: tbRaised draws just the inner one, tbSunken
            // just the outer one, and the double, bumped and etched styles draw both.
            case tbRaised: drawEdge(p, r, true, true, false, true); break;
            case tbDoubleRaised: drawEdge(p, r, true, true, true, true); break;
            case tbSunken: drawEdge(p, r, false, false, true, false); break;
            case tbDoubleSunken: drawEdge(p, r, false, false, true, true); break;
            case tbBumped: drawEdge(p, r, true, false, true, true); break;
            case tbEtched: drawEdge(p, r, false, true, true, true); break;
            case tbFramed:
                p.setPen(pal.color(QPalette::Button));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(0, 0, -1, -1));
                break;
            case tbNone: break;
            }
        }
    }
    return cell;
}

void TThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    // Painting is what asks for thumbnails, so rows that scroll into view are served without a
    // separate pass. For a row asked before this returns at once, as its node has left tsNone.
    owner_.RequestThumbnail(row);
    const bool selected = option.state & QStyle::State_Selected;
    // Taken from the view and not from the item, so a selection turns to the inactive colours as a
    // whole when the list loses the focus.
    const bool focused = owner_.CurrentView() && owner_.CurrentView()->hasFocus();
    const QImage cell = PaintCell(row, selected, focused);
    // Centred in the item: in a rectangle 150 wide a cell of 136 starts 7 pixels in.
    const int x = option.rect.left() + (option.rect.width() - cell.width()) / 2;
    painter->drawImage(x, option.rect.top(), cell);
    const TThumbsOptions& o = owner_.ThumbsOptions;
    if (o.HideCaptions)
        return;
    const TCaptionLine line = captionLine(option.font);
    const int top = option.rect.top() + cell.height() + 2;
    // Cut in the middle, so the end of a long name with its extension stays readable.
    const QString text = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, option.rect.width());
    const int w = option.fontMetrics.horizontalAdvance(text);
    const int left = option.rect.left() + (option.rect.width() - w) / 2;
    if (selected) {
        painter->fillRect(QRect(left - 3, top, w + 6, int(std::ceil(line.Height))),
                          option.palette.color(focused ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
        painter->setPen(option.palette.color(QPalette::HighlightedText));
    } else {
        painter->setPen(option.palette.color(QPalette::WindowText));
    }
    painter->setFont(option.font);
    // On the line's baseline, whatever fonts the name's letters come from.
    painter->drawText(QPointF(left, top + line.Ascent), text);
}

// ---- the list view ----

TVirtualExplorerListviewEx::TVirtualExplorerListviewEx(QWidget* parent) : QWidget(parent)
{
    setObjectName("Album");
    model_ = new TAlbumModel(*this);
    icons_ = new QFileIconProvider;
    list_ = new QListView(this);
    list_->setObjectName("AlbumList");
    report_ = new QTreeView(this);
    report_->setObjectName("AlbumReport");
    list_->setModel(model_);
    report_->setModel(model_);
    // One selection for both views, so switching styles carries it across.
    QItemSelectionModel* oldList = list_->selectionModel();
    QItemSelectionModel* oldReport = report_->selectionModel();
    selection_ = new QItemSelectionModel(model_, this);
    list_->setSelectionModel(selection_);
    report_->setSelectionModel(selection_);
    // setSelectionModel leaves the replaced model alive, so the two that the views made for
    // themselves are deleted here.
    delete oldList;
    delete oldReport;
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(report_)}) {
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Whole rows also from the list styles, which show the name column alone: the report
        // then highlights every cell of a row picked there.
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The view itself receives the keys, while mouse and tooltip events go to its viewport.
        // eventFilter needs both.
        v->installEventFilter(this);
        v->viewport()->installEventFilter(this);
        v->viewport()->setMouseTracking(true);
        Guard::Connect(v, &QAbstractItemView::clicked, this, [this](const QModelIndex& i) {
            if (const TAlbumNode* n = model_->Node(i.row()))
                emit ItemClicked(qs(n->Path));
        });
        Guard::Connect(v, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
            if (const TAlbumNode* n = model_->Node(i.row()))
                Activate(*n);
        });
    }
    report_->setRootIsDecorated(false);
    report_->setUniformRowHeights(true);
    report_->setSortingEnabled(true);
    report_->sortByColumn(TAlbumModel::colName, Qt::AscendingOrder);
    report_->header()->setStretchLastSection(false);
    report_->header()->setSectionResizeMode(TAlbumModel::colName, QHeaderView::Stretch);
    for (int c : {TAlbumModel::colSize, TAlbumModel::colType, TAlbumModel::colModified})
        report_->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    list_->setUniformItemSizes(true);
    list_->setMovement(QListView::Static);
    list_->setResizeMode(QListView::Adjust);
    list_->setWrapping(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    Guard::Connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Sorting in the styles that show no column headers.
        QMenu menu;
        const char* names[] = {"Sort by &Name", "Sort by &Size", "Sort by &Type", "Sort by &Date"};
        for (int c = 0; c < TAlbumModel::colCount; ++c) {
            QAction* a = menu.addAction(names[c]);
            a->setCheckable(true);
            a->setChecked(model_->SortColumn() == c);
            Guard::Connect(a, &QAction::triggered, this, [this, c] {
                // Choosing the column already in use flips ascending to descending. Another column
                // starts ascending.
                const Qt::SortOrder order = model_->SortColumn() == c && model_->SortOrder() == Qt::AscendingOrder
                                                ? Qt::DescendingOrder
                                                : Qt::AscendingOrder;
                // Sorting goes through the report even while it is hidden, so its header arrow and
                // the model's order stay in step.
                report_->sortByColumn(c, order);
            });
        }
        menu.exec(list_->viewport()->mapToGlobal(pos));
    });
    follow_ = new QTimer(this);
    follow_->setSingleShot(true);
    follow_->setInterval(kFollowSettle);
    // A press of the mouse makes its item current too; the click that follows reports it.
    Guard::Connect(selection_, &QItemSelectionModel::currentChanged, this, [this] {
        // start() restarts a running timer, so holding down an arrow key reports the item where
        // the movement stops and not those passed on the way. BrowseTo, BrowseToFile and
        // RefreshView hold a TQuiet so that their own moves are not reported.
        if (quiet_ == 0 && QApplication::mouseButtons() == Qt::NoButton)
            follow_->start();
    });
    Guard::Connect(follow_, &QTimer::timeout, this, [this] {
        const QModelIndex i = selection_->currentIndex();
        const TAlbumNode* n = model_->Node(i.row());
        // Checked again at the timeout, because the item may have been unselected or the list
        // refilled since the timer was started.
        if (n && !n->IsFolder && selection_->isSelected(i))
            emit CurrentMoved(qs(n->Path));
    });
    thumbDelegate_ = new TThumbnailDelegate(*this);
    plainDelegate_ = new TPlainDelegate(this);

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(list_);
    stack_->addWidget(report_);

    watcher_ = new QFileSystemWatcher(this);
    // A burst of changes (a copy of many files into the folder) is listed once, when it settles;
    // a change that goes on and on is still listed every second.
    relist_ = new QTimer(this);
    relist_->setSingleShot(true);
    Guard::Connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // An idle timer means the previous burst has been listed, so this change opens a new one.
        if (!relist_->isActive())
            burstStart_ = now;
        // Each change postpones the listing by the settle time, but not past burstStart_ +
        // kRelistLatest. If those were 300 and 1000, a change 800 ms into the burst would wait 200
        // ms, and one after 1000 ms would wait 0.
        relist_->start(int(std::clamp<qint64>(burstStart_ + kRelistLatest - now, 0, kRelistSettle)));
    });
    Guard::Connect(relist_, &QTimer::timeout, this, [this] { RefreshView(); });
    applyStyle();
}

TVirtualExplorerListviewEx::~TVirtualExplorerListviewEx()
{
    // The worker stops before anything it could post to goes away.
    worker_.reset();
    // The loader threads post to this object, so they have to end first. A std::thread destroyed
    // while still joinable would also terminate the program.
    for (auto& [token, loader] : loaders_)
        loader.join();
    // Written once: a cache saved already at exit is unchanged now and is not written again. The
    // options wait for the write as they go.
    if (ThumbsOptions.CacheOptions.AutoSave) {
        // An exception that leaves a destructor ends the program, so a failed save is dropped
        // here.
        try {
            ThumbsOptions.CacheOptions.SaveCacheInBackground(true);
        } catch (const std::exception&) {
        }
    }
    // QFileIconProvider is no QObject and has no parent that would delete it.
    delete icons_;
}

QIcon TVirtualExplorerListviewEx::IconFor(const TAlbumNode& node, bool) const
{
    if (node.IsFolder)
        return icons_->icon(QFileIconProvider::Folder);
    // Shared by all lists and kept per extension: the first file of a type decides the icon for
    // the others, and files without an extension share one.
    static std::unordered_map<std::string, QIcon> byType;
    const std::string ext = LowerExtension(node.Path);
    auto it = byType.find(ext);
    if (it == byType.end())
        it = byType.emplace(ext, icons_->icon(QFileInfo(qs(node.Path)))).first;
    return it->second;
}

QAbstractItemView* TVirtualExplorerListviewEx::CurrentView() const
{
    return viewStyle_ == vsxReport ? static_cast<QAbstractItemView*>(report_) : static_cast<QAbstractItemView*>(list_);
}

void TVirtualExplorerListviewEx::applyStyle()
{
    const TThumbsOptions& o = ThumbsOptions;
    switch (viewStyle_) {
    case vsxReport:
        break;
    case vsxIcon:
        list_->setItemDelegate(plainDelegate_);
        list_->setViewMode(QListView::IconMode);
        // Rows across, whatever the list style before set; names wrap under their icons.
        list_->setFlow(QListView::LeftToRight);
        list_->setWrapping(true);
        list_->setUniformItemSizes(false);
        list_->setWordWrap(true);
        list_->setIconSize(QSize(32, 32));
        list_->setGridSize(QSize(128, 80));
        list_->setSpacing(0);
        break;
    case vsxSmallIcon:
    case vsxList:
        list_->setItemDelegate(plainDelegate_);
        list_->setViewMode(QListView::ListMode);
        list_->setFlow(viewStyle_ == vsxList ? QListView::TopToBottom : QListView::LeftToRight);
        list_->setWrapping(true);
        list_->setIconSize(QSize(16, 16));
        // An invalid size switches the grid off, so in the list style the names set the widths.
        // TPlainDelegate tests for the same validity.
        list_->setGridSize(viewStyle_ == vsxSmallIcon ? QSize(180, 20) : QSize());
        // Each name as wide as it is: one item's size (the first one's) would cut the longer names.
        list_->setUniformItemSizes(false);
        list_->setWordWrap(false);
        list_->setSpacing(1);
        break;
    case vsxThumbs: {
        list_->setItemDelegate(thumbDelegate_);
        list_->setViewMode(QListView::IconMode);
        list_->setFlow(QListView::LeftToRight);
        list_->setWrapping(true);
        list_->setUniformItemSizes(true);
        const int cw = o.Width + 2 * o.BorderSize, ch = o.Height + 2 * o.BorderSize + (o.Details ? o.DetailsHeight : 0);
        list_->setIconSize(QSize(cw, ch));
        // The caption is not part of ch, so on this grid it is drawn in the SpaceHeight between
        // two rows.
        list_->setGridSize(QSize(cw + o.SpaceWidth, ch + o.SpaceHeight));
        list_->setSpacing(0);
        break;
    }
    }
    // Icon mode by itself lets items be dragged about, while here their places must follow the
    // sort order.
    list_->setMovement(QListView::Static);
    list_->setResizeMode(QListView::Adjust);
    const bool toReport = viewStyle_ == vsxReport;
    QWidget* was = stack_->currentWidget();
    stack_->setCurrentWidget(toReport ? static_cast<QWidget*>(report_) : list_);
    QAbstractItemView* v = CurrentView();
    if (was && was->hasFocus())
        v->setFocus();
    // Laid out now and not in a later turn, so that scrollTo below works with the positions of the
    // new style.
    list_->doItemsLayout();
    if (selection_->currentIndex().isValid())
        v->scrollTo(selection_->currentIndex());
    list_->viewport()->update();
}

void TVirtualExplorerListviewEx::SetViewStyle(TViewStyleEx style)
{
    // A value outside the enumeration shows thumbnails instead of leaving applyStyle without a
    // matching case.
    if (style < vsxIcon || style > vsxThumbs)
        style = vsxThumbs;
    viewStyle_ = style;
    applyStyle();
    if (style == vsxThumbs && ThumbsOptions.LoadAllAtOnce)
        for (int r = 0; r < model_->rowCount(); ++r)
            RequestThumbnail(r);
}

void TVirtualExplorerListviewEx::SetThumbSize(int width, int height)
{
    // ResetThumbnails throws the whole cache away, so an unchanged size must not get that far.
    if (width == ThumbsOptions.Width && height == ThumbsOptions.Height)
        return;
    ThumbsOptions.Width = width;
    ThumbsOptions.Height = height;
    applyStyle();
    ResetThumbnails();
}

void TVirtualExplorerListviewEx::SetDetails(bool on)
{
    // The details strip is painted beside the stored thumbnail. The cell's geometry changes, but
    // no thumbnail has to be made again.
    ThumbsOptions.Details = on;
    applyStyle();
}

void TVirtualExplorerListviewEx::SetBorder(TThumbnailBorder border)
{
    // The border is drawn anew with each cell and its style does not alter the cell's size, so a
    // repaint is enough.
    ThumbsOptions.Border = border;
    list_->viewport()->update();
}

void TVirtualExplorerListviewEx::SetHideCaptions(bool hide)
{
    ThumbsOptions.HideCaptions = hide;
    applyStyle();
}

void TVirtualExplorerListviewEx::SetStretch(bool on)
{
    if (ThumbsOptions.Stretch == on)
        return;
    ThumbsOptions.Stretch = on;
    ResetThumbnails();
}

void TVirtualExplorerListviewEx::SetCompressed(bool on)
{
    if (ThumbsOptions.CacheOptions.Compressed == on)
        return;
    ThumbsOptions.CacheOptions.Compressed = on;
    ResetThumbnails();
}

TThumbOptions TVirtualExplorerListviewEx::workerOptions() const
{
    // A copy for the worker, taken on the GUI thread where the palette may be read. Later changes
    // reach the worker when ResetThumbnails passes a new copy.
    TThumbOptions w;
    w.Width = ThumbsOptions.Width;
    w.Height = ThumbsOptions.Height;
    w.Stretch = ThumbsOptions.Stretch;
    w.UseSubsampling = ThumbsOptions.UseSubsampling;
    w.Compressed = ThumbsOptions.CacheOptions.Compressed;
    const QColor c = palette().color(QPalette::Base);
    w.Background = RGB(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    return w;
}

void TVirtualExplorerListviewEx::ensureWorker()
{
    if (worker_)
        return;
    worker_ = std::make_unique<TThumbThread>([this](std::unique_ptr<TThumbRequest>& r) {
        // A lambda that captures a unique_ptr cannot be copied. The shared_ptr lets the queued
        // call carry the request across threads.
        std::shared_ptr<TThumbRequest> done(std::move(r));
        // Results reach the GUI thread as queued calls; only it touches the cache and the nodes.
        return QMetaObject::invokeMethod(this, [this, done] { takeResult(done); }, Qt::QueuedConnection);
    });
    worker_->SetOptions(workerOptions());
}

void TVirtualExplorerListviewEx::BrowseTo(const std::string& folder)
{
    const TQuiet quiet(quiet_);
    follow_->stop();
    const std::string f = withSlash(folder);
    TThumbsCacheOptions& co = ThumbsOptions.CacheOptions;
    // Saved first, while folder_ and the cache still describe the folder being left. Central
    // storage does not depend on write access to that folder, the other kind is skipped without
    // it.
    if (!folder_.empty() && co.AutoSave && (co.StorageType == tcsCentral || ::access(folder_.c_str(), W_OK) == 0)) {
        try {
            // Only a changed cache is written, and off this thread: the items go with it.
            co.SaveCacheInBackground(true);
        } catch (const std::exception&) {
            // A cache that cannot be written costs only the time to make the thumbnails again.
        }
    }
    if (worker_)
        worker_->Cancel(this);
    // Requests not yet handed over name files of the old folder. A flush already queued then finds
    // nothing to send.
    batch_.clear();
    relist_->stop();
    // Qt prints a warning when asked to remove an empty list of paths.
    if (!watcher_->directories().isEmpty())
        watcher_->removePaths(watcher_->directories());
    folder_ = f;
    TThumbsCache& cache = Cache();
    cache.Clear();
    cache.BoxWidth = ThumbsOptions.Width;
    cache.BoxHeight = ThumbsOptions.Height;
    cache.Folder = f;
    co.SetFolder(f);
    // Makes a cache read that is still under way for an earlier folder stale: takeCache compares
    // its token with this one.
    ++loadToken_;
    cacheLoading_ = false;
    // When TakeBackPending returns true there is nothing to read, and thumbnails can be requested
    // at once.
    if (co.AutoLoad && !f.empty() && !co.TakeBackPending()) {
        // A cache file of many megabytes is read off this thread; until it is in, no thumbnail
        // is asked of the worker.
        const std::string file = co.CacheFileName();
        if (!file.empty())
            startCacheLoad(file);
    }
    if (!f.empty())
        watcher_->addPath(qs(f));
    model_->Fill(f, false);
    // The first item becomes the current one in the next turn: making it current now would lay
    // out every item of a large folder on top of the listing, in one stall.
    QTimer::singleShot(0, this, [this, f] {
        Guard::Run(this, [&] {
            const TQuiet quiet(quiet_);
            // By the next turn another folder may have been entered, or BrowseToFile may have made
            // its own file current. Neither is disturbed. NoUpdate makes the item current without
            // selecting it.
            if (folder_ == f && model_->rowCount() > 0 && !selection_->currentIndex().isValid())
                selection_->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::NoUpdate);
        });
    });
    // While a cache file is being read these requests return without effect, and takeCache repeats
    // the loop once it is in.
    if (viewStyle_ == vsxThumbs && ThumbsOptions.LoadAllAtOnce)
        for (int r = 0; r < model_->rowCount(); ++r)
            RequestThumbnail(r);
    emit FolderEntered(qs(f));
}

void TVirtualExplorerListviewEx::Activate(const TAlbumNode& node)
{
    if (node.IsFolder)
        BrowseTo(std::string(node.Path)); // the node goes with the listing
    else
        emit ItemActivated(qs(node.Path));
}

void TVirtualExplorerListviewEx::startCacheLoad(const std::string& file)
{
    // The thread works on copies and on its own cache object. The token tells takeCache which
    // visit to a folder the result belongs to, even when the same folder is entered twice.
    const uint64_t token = loadToken_;
    cacheLoading_ = true;
    loaders_.emplace(token, std::thread([this, token, file] {
        auto read = std::make_shared<TThumbsCache>();
        try {
            *read = TThumbsCacheOptions::ReadCacheFile(file);
        } catch (const std::exception&) {
            read->Clear(); // a cache that cannot be read is made again
        }
        // The list joins this thread before it goes, so the call cannot outlive it.
        QMetaObject::invokeMethod(
            this, [this, token, file, read] { Guard::Run(this, [&] { takeCache(token, file, std::move(*read)); }); },
            Qt::QueuedConnection);
    }));
}

void TVirtualExplorerListviewEx::takeCache(uint64_t token, const std::string& file, TThumbsCache&& read)
{
    // Done for stale reads too, otherwise the finished threads of folders left early would pile up
    // until the list is destroyed.
    if (auto it = loaders_.find(token); it != loaders_.end()) {
        it->second.join(); // it has just posted this: done
        loaders_.erase(it);
    }
    if (token != loadToken_ || !cacheLoading_)
        return; // another folder was entered, or the thumbnails were reset meanwhile
    cacheLoading_ = false;
    ThumbsOptions.CacheOptions.AdoptCache(file, std::move(read));
    if (viewStyle_ == vsxThumbs && ThumbsOptions.LoadAllAtOnce)
        for (int r = 0; r < model_->rowCount(); ++r)
            RequestThumbnail(r);
    // Cells painted during the read could not ask for their thumbnails, so painting them again
    // makes up for it.
    list_->viewport()->update();
}

void TVirtualExplorerListviewEx::BrowseToFile(const std::string& path)
{
    const TQuiet quiet(quiet_);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return;
    // The slash stays on, as folder_ is stored with one: "/pics/a.jpg" gives "/pics/", and a file
    // in the folder already shown causes no new listing.
    const std::string folder = path.substr(0, slash + 1);
    if (folder != folder_)
        BrowseTo(folder);
    const int row = model_->RowOf(path);
    // The file may have vanished or been refused by OnEnumFolder. The folder is shown all the
    // same.
    if (row < 0)
        return;
    const QModelIndex i = model_->index(row, 0);
    // Setting a current item here also keeps the call that BrowseTo has queued from moving to the
    // first row.
    selection_->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    CurrentView()->scrollTo(i);
}

void TVirtualExplorerListviewEx::RefreshView()
{
    const TQuiet quiet(quiet_);
    // Refilling resets the model, which clears the selection, so it is remembered by path. Rows
    // could not be used, since files that came or went shift them. A path that is gone is left
    // out.
    std::vector<std::string> selected = SelectedPaths();
    const std::string current = FocusedPath();
    model_->Fill(folder_, true);
    QItemSelection sel;
    for (const std::string& p : selected)
        if (int row = model_->RowOf(p); row >= 0)
            sel.select(model_->index(row, 0), model_->index(row, TAlbumModel::colCount - 1));
    selection_->select(sel, QItemSelectionModel::ClearAndSelect);
    // Comes after the selection and with NoUpdate, so it moves the focus without changing what is
    // selected.
    if (int row = model_->RowOf(current); row >= 0)
        selection_->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

void TVirtualExplorerListviewEx::Rebuild()
{
    // Goes first, because the refill carries thumbnail states over: the states it copies have to
    // be the ones already reset.
    ResetThumbnails();
    RefreshView();
}

void TVirtualExplorerListviewEx::ResetThumbnails()
{
    if (worker_) {
        // Requests queued with the old settings are dropped before the worker gets the new ones.
        worker_->Cancel(this);
        worker_->SetOptions(workerOptions());
    }
    batch_.clear();
    // A cache still being read was made for the old thumbnails.
    ++loadToken_;
    cacheLoading_ = false;
    TThumbsCache& cache = Cache();
    cache.Clear();
    cache.BoxWidth = ThumbsOptions.Width;
    cache.BoxHeight = ThumbsOptions.Height;
    cache.Folder = folder_;
    // tsFailed is left alone, as it marks folders and types that get no thumbnail. A file whose
    // picture could not be made stays at tsRequested, so a reset gives it another try. Answers
    // still under way no longer match their node and are ignored by takeResult.
    for (TAlbumNode& n : model_->Nodes())
        if (n.State == tsRequested || n.State == tsCached) {
            n.State = tsNone;
            n.CacheIndex = -1;
            n.Refresh = false;
            n.Token = 0;
        }
    if (viewStyle_ == vsxThumbs)
        list_->viewport()->update();
}

void TVirtualExplorerListviewEx::RequestThumbnail(int row)
{
    TAlbumNode* node = model_->Node(row);
    if (viewStyle_ != vsxThumbs || !node || node->State != tsNone || cacheLoading_)
        return;
    // Set in advance: a type refused below keeps this state and is not examined again with each
    // paint. The other paths overwrite it.
    node->State = tsFailed;
    const std::string ext = LowerExtension(node->Path);
    // Other types would take the desktop's own thumbnail; this desktop offers no extraction
    // interface, so they keep their icons.
    if (IsExcludedType(ext) || !ImageTypeList().Contains(ext))
        return;
    TThumbsCache& cache = Cache();
    if (cache.Loaded && !node->Refresh) {
        const int i = cache.IndexOfFile(node->Path);
        if (const TThumbsCacheItem* item = cache.ItemByIndex(i)) {
            node->CacheIndex = i;
            node->State = tsCached;
            // The cache item keeps its old date until the new thumbnail is in: a remake that
            // fails leaves the file stale, and it is tried again next time.
            if (item->FileDate != FileDateOf(node->Path)) {
                // The date differs, so the node goes back to tsNone with Refresh set. The repaint
                // calls this method again, Refresh then skips the cache lookup and a request is
                // made. CacheIndex is kept so that takeResult can replace the old item.
                node->State = tsNone;
                node->Refresh = true;
                repaintRow(row);
            }
            return;
        }
    }
    auto r = std::make_unique<TThumbRequest>();
    r->Owner = this;
    r->Token = ++nextToken_;
    r->Index = row;
    r->FileName = node->Path;
    node->Token = r->Token;
    node->State = tsRequested;
    batch_.push_back(std::move(r));
    // One flush per turn of the event loop: painting 40 new cells queues one call that hands over
    // 40 requests together.
    if (!flushQueued_) {
        flushQueued_ = true;
        QTimer::singleShot(0, this, [this] { Guard::Run(this, [this] { flushRequests(); }); });
    }
}

void TVirtualExplorerListviewEx::flushRequests()
{
    flushQueued_ = false;
    // BrowseTo or ResetThumbnails may have emptied the batch after the flush was queued. The
    // worker is not started for nothing.
    if (batch_.empty())
        return;
    ensureWorker();
    const bool atFront = ThumbsOptions.LoadAllAtOnce || ThumbsOptions.CacheOptions.CacheProcessing == tcpAscending;
    worker_->AddRequests(std::move(batch_), atFront);
    // A vector that was moved from has no guaranteed content, so it is emptied explicitly before
    // new requests go in.
    batch_.clear();
}

void TVirtualExplorerListviewEx::takeResult(std::shared_ptr<TThumbRequest> r)
{
    // Looked up by path, because sorting or relisting may have moved the file since its row was
    // put into the request.
    const int row = model_->RowOf(r->FileName);
    TAlbumNode* node = model_->Node(row);
    // Only the request the node is waiting for counts: a reset or a new folder made it stale.
    if (!node || node->Token != r->Token || node->State != tsRequested)
        return;
    node->Token = 0;
    if (r->State != tsCached)
        return; // stays requested: keeps its icon and is not asked for again
    TThumbsCache& cache = Cache();
    // A remade thumbnail replaces the old item under the same index, so the cache does not collect
    // two items for one file.
    if (node->Refresh && cache.ItemByIndex(node->CacheIndex)) {
        node->Refresh = false;
        cache.UpdateItem(node->CacheIndex, r->FileDate, r->ImageWidth, r->ImageHeight, r->Compressed,
                         std::move(r->Bytes));
    } else {
        node->Refresh = false;
        node->CacheIndex =
            cache.AddStream(node->Path, r->FileDate, r->ImageWidth, r->ImageHeight, r->Compressed, std::move(r->Bytes));
    }
    node->State = tsCached;
    repaintRow(row);
}

void TVirtualExplorerListviewEx::repaintRow(int row)
{
    const QModelIndex i = model_->index(row, 0);
    list_->update(i);
    if (viewStyle_ == vsxReport)
        report_->update(i);
}

std::vector<std::string> TVirtualExplorerListviewEx::SelectedPaths() const
{
    // A row counts when any of its cells is selected.
    std::vector<int> rows;
    for (const QModelIndex& i : selection_->selectedIndexes())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    // Whole rows are selected, so a row appears once for each of its four columns. Sorting first
    // makes the duplicates neighbours, as std::unique needs, and returns the paths in list order.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::string> out;
    for (int row : rows)
        if (const TAlbumNode* n = model_->Node(row))
            out.push_back(n->Path);
    return out;
}

std::string TVirtualExplorerListviewEx::FocusedPath() const
{
    // Without a current item the index is invalid and its row is -1, which finds no node and gives
    // an empty path.
    const TAlbumNode* n = model_->Node(selection_->currentIndex().row());
    return n ? n->Path : std::string();
}

void TVirtualExplorerListviewEx::SelectAll()
{
    if (model_->rowCount() == 0)
        return;
    // One range over the whole table instead of a call per row, so the selection changes once
    // however long the list is.
    selection_->select(QItemSelection(model_->index(0, 0), model_->index(model_->rowCount() - 1, TAlbumModel::colCount - 1)),
                       QItemSelectionModel::ClearAndSelect);
}

void TVirtualExplorerListviewEx::ClearSelection() { selection_->clearSelection(); }

QString TVirtualExplorerListviewEx::DetailsText(int row, bool hintForm) const
{
    const TAlbumNode* n = model_->Node(row);
    if (!n)
        return {};
    // The picture's dimensions are known from its cache item, so this part stays empty until the
    // thumbnail is in.
    QString size;
    if (n->State == tsCached)
        if (const TThumbsCacheItem* item = const_cast<TVirtualExplorerListviewEx*>(this)->Cache().ItemByIndex(n->CacheIndex))
            if (item->ImageWidth > 0 && item->ImageHeight > 0)
                size = QString("%1x%2").arg(item->ImageWidth).arg(item->ImageHeight);
    // A folder has no size of its own to show.
    const QString parts[3] = {size, n->IsFolder ? QString() : qs(FileSizeText(n->Size)), dateText(n->Modified)};
    // The hint starts with the name and skips empty parts, so it has no blank lines.
    if (hintForm) {
        QString s = n->Name;
        for (const QString& p : parts)
            if (!p.isEmpty())
                s += "\r" + p;
        return s;
    }
    if (parts[0].isEmpty() && parts[1].isEmpty() && parts[2].isEmpty())
        return {};
    // Empty parts keep their line here, so that size and date sit at the same height in each cell.
    // A folder gives two empty lines and then its date.
    return parts[0] + "\r" + parts[1] + "\r" + parts[2];
}

void TVirtualExplorerListviewEx::ShowHint(int row, const QPoint& globalPos)
{
    const TAlbumNode* n = model_->Node(row);
    if (!n)
        return;
    const QStringList lines = DetailsText(row, true).split('\r');
    const QFontMetrics fm(QToolTip::font());
    int textW = 0;
    for (const QString& l : lines)
        textW = std::max(textW, fm.horizontalAdvance(l));
    const int textH = fm.height() * int(lines.size());
    const int icon = 32;
    // With text 100 wide and three lines of 15 the bitmap is 148x53. The text starts at 4 + 32 + 8
    // = 44, which leaves 104, the textW + 4 used below.
    QImage bitmap(icon + textW + 16, std::max(textH, icon) + 8, QImage::Format_RGB32);
    const QPalette tip = QToolTip::palette();
    bitmap.fill(tip.color(QPalette::ToolTipBase));
    {
        // The inner block ends the painter before the bitmap is turned into a pixmap.
        QPainter p(&bitmap);
        p.drawPixmap(4, (bitmap.height() - icon) / 2, IconFor(*n, true).pixmap(icon, icon));
        p.setFont(QToolTip::font());
        p.setPen(tip.color(QPalette::ToolTipText));
        p.drawText(QRect(4 + icon + 8, 4, textW + 4, textH), Qt::AlignLeft | Qt::AlignVCenter, lines.join('\n'));
    }
    // Made at the first hint and reused afterwards. As a child of the list it is deleted with it.
    if (!hint_) {
        hint_ = new QLabel(this, Qt::ToolTip);
        hint_->setObjectName("BitmapHint");
        hint_->setMargin(0);
    }
    hint_->setPixmap(QPixmap::fromImage(bitmap));
    hint_->resize(bitmap.size());
    hint_->move(globalPos + QPoint(2, 16));
    hint_->show();
    QTimer::singleShot(60000, hint_, &QWidget::hide);
}

bool TVirtualExplorerListviewEx::eventFilter(QObject* watched, QEvent* e)
{
    return Guard::Run(this, false, [&]() -> bool {
        QAbstractItemView* v = CurrentView();
        if (watched == v && e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
                if (const TAlbumNode* n = model_->Node(selection_->currentIndex().row())) {
                    // A copy, because a slot of ItemClicked or the browsing in Activate may refill
                    // the model, and n would then point at a node that is gone.
                    const TAlbumNode node = *n;
                    if (!node.IsFolder)
                        emit ItemClicked(qs(node.Path));
                    Activate(node);
                }
                // Swallowed, so the view does not handle Enter a second time.
                return true;
            }
        }
        if (watched == v->viewport()) {
            if (e->type() == QEvent::ToolTip && ThumbsOptions.DetailedHints && viewStyle_ != vsxReport) {
                auto* h = static_cast<QHelpEvent*>(e);
                const QModelIndex i = v->indexAt(h->pos());
                if (i.isValid())
                    ShowHint(i.row(), h->globalPos());
                else if (hint_)
                    hint_->hide();
                // Handled also when no item is under the pointer, so Qt shows no tooltip of its
                // own beside the bitmap hint.
                return true;
            }
            // Hides the hint but does not consume the event, so the click or the scrolling still
            // reaches the view.
            if ((e->type() == QEvent::Leave || e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel) && hint_)
                hint_->hide();
        }
        return QWidget::eventFilter(watched, e);
    });
}
