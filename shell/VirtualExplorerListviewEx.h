// The album list: the files of one folder in five view styles over one model and one selection,
// with thumbnails made by the worker and kept in the folder's thumbnail cache.
#pragma once

#include "shell/ThumbThread.h"
#include "shell/ThumbsCache.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QFileIconProvider;
class QFileSystemWatcher;
class QItemSelectionModel;
class QLabel;
class QListView;
class QStackedLayout;
class QTimer;
class QTreeView;
class QAbstractItemView;
class TVirtualExplorerListviewEx;

enum TViewStyleEx { vsxIcon = 0, vsxSmallIcon = 1, vsxList = 2, vsxReport = 3, vsxThumbs = 4 };
enum TThumbnailBorder {
    tbNone, tbRaised, tbDoubleRaised, tbSunken, tbDoubleSunken, tbBumped, tbEtched, tbFramed
};
enum TThumbnailHighlight { thNone, thSingleColor, thMultipleColors };

// The album's own background colour.
constexpr TColor AlbumColor = 15783622;

struct TThumbsOptions {
    int Width = 120, Height = 120;
    int SpaceWidth = 40, SpaceHeight = 40;
    TThumbnailBorder Border = tbFramed;
    int BorderSize = 4;
    bool BorderOnFiles = false;
    bool Details = false;
    int DetailsHeight = 40;
    bool DetailedHints = false;
    bool HideCaptions = false;
    TThumbnailHighlight Highlight = thMultipleColors;
    TColor HighlightColor = 15717331;
    bool LoadAllAtOnce = false;
    bool ShowSmallIcon = true;
    bool ShowXLIcons = true;
    bool UseShellExtraction = true;
    bool UseSubsampling = true;
    bool Stretch = false;
    TThumbsCacheOptions CacheOptions;
};

// One file of the shown folder with its thumbnail record.
struct TAlbumNode {
    std::string Path; // a folder's with a trailing "/"
    QString Name;
    bool IsFolder = false; // a sub-folder, or the parent entry ".."
    int64_t Size = 0;
    QDateTime Modified;
    bool ReadOnly = false;
    int32_t CacheIndex = -1;
    bool Refresh = false;
    uint8_t State = tsNone;
    uint64_t Token = 0; // of the pending request
};

class TAlbumModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { colName, colSize, colType, colModified, colCount };
    explicit TAlbumModel(TVirtualExplorerListviewEx& owner);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // Lists the folder's files that pass the filter; with keep, nodes of files still there keep
    // their thumbnail records.
    void Fill(const std::string& folder, bool keep);
    std::vector<TAlbumNode>& Nodes() { return nodes_; }
    TAlbumNode* Node(int row) { return row >= 0 && row < int(nodes_.size()) ? &nodes_[size_t(row)] : nullptr; }
    int RowOf(const std::string& path) const;
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }
    void RowChanged(int row);

private:
    void reindex();
    TVirtualExplorerListviewEx& owner_;
    std::vector<TAlbumNode> nodes_;
    std::unordered_map<std::string, int> rows_;
    int sortColumn_ = colName;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// Paints the cells of the thumbnail style.
class TThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TThumbnailDelegate(TVirtualExplorerListviewEx& owner);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The cell picture of one item (without its caption): what the thumbnail style shows.
    QImage PaintCell(int row, bool selected, bool focused) const;

private:
    // The line every caption in a font takes: its baseline and height.
    struct TCaptionLine {
        qreal Ascent, Height;
    };
    TCaptionLine captionLine(const QFont& font) const;
    TVirtualExplorerListviewEx& owner_;
    mutable QHash<QString, TCaptionLine> captionLines_;
};

class TVirtualExplorerListviewEx : public QWidget {
    Q_OBJECT
public:
    explicit TVirtualExplorerListviewEx(QWidget* parent = nullptr);
    ~TVirtualExplorerListviewEx() override;

    TThumbsOptions ThumbsOptions;
    // Folder enumeration: whether a file is listed (the main window's type filter).
    std::function<bool(const std::string& path)> OnEnumFolder;
    // Sub-folders are listed before the files, and below TopFolder a parent entry ".." leads back
    // up; activating either enters it. Off in the album, whose folders are in its tree.
    bool ListFolders = false;
    std::string TopFolder;

    TViewStyleEx ViewStyle() const { return viewStyle_; }
    void SetViewStyle(TViewStyleEx style);
    void SetThumbSize(int width, int height);
    void SetDetails(bool on);
    void SetBorder(TThumbnailBorder border);
    void SetHideCaptions(bool hide);
    void SetStretch(bool on);
    void SetCompressed(bool on);

    // Enters a folder (saving the cache of the one left); "" leaves the list empty.
    void BrowseTo(const std::string& folder);
    // A double-click or Return: a folder entry is entered, a file is activated.
    void Activate(const TAlbumNode& node);
    // Enters the file's folder and makes the file the focused, selected item.
    void BrowseToFile(const std::string& path);
    const std::string& RootFolder() const { return folder_; }
    // Lists the folder again; nodes of files still there keep their thumbnails.
    void RefreshView();
    // Rebuilds the view: thumbnails reset, folder listed again.
    void Rebuild();
    void ResetThumbnails();

    std::vector<std::string> SelectedPaths() const;
    std::string FocusedPath() const;
    void SelectAll();
    void ClearSelection();

    TAlbumModel& Model() { return *model_; }
    QAbstractItemView* CurrentView() const;
    QListView* ListView() const { return list_; }
    QTreeView* ReportView() const { return report_; }
    QItemSelectionModel* Selection() const { return selection_; }
    TThumbsCache& Cache() { return ThumbsOptions.CacheOptions.Cache; }
    TThumbThread* Worker() const { return worker_.get(); }
    // True while the entered folder's cache file is being read.
    bool CacheLoading() const { return cacheLoading_; }
    QIcon IconFor(const TAlbumNode& node, bool large) const;

    // The steps an item goes through when it is about to be shown (thumbnail style only).
    void RequestThumbnail(int row);
    // Details under a thumbnail (cell form, lines joined by CR) and in its hint.
    QString DetailsText(int row, bool hintForm) const;
    // Shows the detailed hint of an item at a global position.
    void ShowHint(int row, const QPoint& globalPos);

signals:
    void ItemClicked(const QString& path);
    // The user moved the current item (keys, not the mouse) onto a file and it is selected: sent
    // once the moves settle, so that holding a key does not open every file passed.
    void CurrentMoved(const QString& path);
    void ItemActivated(const QString& path);
    void FolderEntered(const QString& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ensureWorker();
    void startCacheLoad(const std::string& file);
    void takeCache(uint64_t token, const std::string& file, TThumbsCache&& read);
    void takeResult(std::shared_ptr<TThumbRequest> request);
    void flushRequests();
    void applyStyle();
    void repaintRow(int row);
    // While the list moves its own current item (a folder entered, a file shown, a relisting),
    // no move is reported.
    struct TQuiet {
        int& depth;
        explicit TQuiet(int& d) : depth(d) { ++depth; }
        ~TQuiet() { --depth; }
    };
    int quiet_ = 0;
    static constexpr int kFollowSettle = 150;
    QTimer* follow_;
    TThumbOptions workerOptions() const;

    TViewStyleEx viewStyle_ = vsxReport;
    std::string folder_;
    TAlbumModel* model_;
    QItemSelectionModel* selection_;
    QListView* list_;
    QTreeView* report_;
    QStackedLayout* stack_;
    TThumbnailDelegate* thumbDelegate_;
    QStyledItemDelegate* plainDelegate_;
    QFileIconProvider* icons_;
    QFileSystemWatcher* watcher_;
    // Change notifications are gathered: the folder is listed again once they settle for
    // kRelistSettle ms, and at the latest kRelistLatest ms after the first.
    static constexpr int kRelistSettle = 200, kRelistLatest = 1000;
    QTimer* relist_;
    qint64 burstStart_ = 0;
    QLabel* hint_ = nullptr;
    std::unique_ptr<TThumbThread> worker_;
    std::vector<std::unique_ptr<TThumbRequest>> batch_;
    bool flushQueued_ = false;
    uint64_t nextToken_ = 0;
    // Cache reads under way by their token; only the latest one's result is taken.
    std::map<uint64_t, std::thread> loaders_;
    uint64_t loadToken_ = 0;
    bool cacheLoading_ = false;
};
