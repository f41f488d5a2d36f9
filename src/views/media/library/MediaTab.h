#pragma once
// The library tab of the media panel: toolbar (actions, search and display
// menus, breadcrumbs and item count), the project's documents, the media
// swap banner, and the media area (empty state, search results or the grid
// of the view mode) that takes file drops and shows the session's toast.
// It exists only while it is the panel's selected tab; its browsing state
// starts afresh each time. Main thread.
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "engine/editor/SessionTypes.h"
#include "engine/transcription/TranscriptSearch.h"
#include "services/search/query/VisualSearch.h"
#include "views/media/MatteSheet.h"
#include "views/media/library/MediaTabState.h"

class QLabel;
class QLineEdit;
class QHBoxLayout;
class QShortcut;
class QStackedWidget;
class QToolButton;

namespace tremvalo {

class DocumentStrip;
class PresenceAnimation;
class EditorViewModel;
class MediaGridView;
class MomentResults;

// The toast over the bottom of the media area. It slides up from the
// bottom edge while fading in, and leaves the same way; another toast
// takes its place in the banner. Each distinct toast waits 4 s and then
// clears itself; a click clears it at once (and shows the file the toast
// names in the file manager, when it names one). Leaving the tab ends the wait
// and leaves the toast in the session.
class MediaPanelToastBanner : public QWidget {
  Q_OBJECT
 public:
  explicit MediaPanelToastBanner(EditorViewModel& session, QWidget* parent = nullptr);
  bool isWaiting() const { return dismiss_.isActive(); }
  int remainingMs() const { return dismiss_.remainingTime(); }
  // What the banner draws: the session's toast, or while it leaves the
  // one that was cleared.
  QString message() const;
  // 0 gone below the edge and clear, 1 in place and opaque.
  qreal presence() const;
  bool isAnimating() const;
  // Where the banner rests while fully in.
  QRect restingGeometry() const;
  QSize sizeHint() const override;
  void place();
  // Where the message is drawn in a banner of that size.
  static QRectF textRect(QSizeF banner);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  void follow();
  EditorViewModel* session_;
  QTimer dismiss_;
  std::optional<MediaPanelToast> shown_;
  PresenceAnimation* presence_;
};

class MediaTab : public QWidget {
  Q_OBJECT

 public:
  using ViewMode = MediaTabState::ViewMode;

  explicit MediaTab(EditorViewModel& session, QWidget* parent = nullptr);
  ~MediaTab() override;

  MediaTabState& state() { return state_; }
  EditorViewModel& session() const { return *session_; }
  MediaGridView* grid() const { return grid_; }
  MediaGridView* searchGrid() const { return searchGrid_; }
  // The search's moments and spoken passages above the file matches.
  MomentResults* momentResults() const { return moments_; }
  // The line shown when moments, spoken passages and files are all empty.
  QLabel* noMatchesLabel() const { return noMatches_; }
  // Runs the visual and spoken search of the current query 250 ms after
  // the last change; a blank query clears both at once.
  void scheduleMomentSearch();
  // Shows the hits of the search numbered `generation` unless a later one
  // was scheduled since.
  void publishMoments(int64_t generation, std::vector<SearchHit> visual, std::vector<TranscriptSearch::Hit> spoken);
  // Which of empty state, search results and grid shows now.
  bool showsEmptyState() const;
  QWidget* visibleContent() const;
  bool isDropTargeted() const { return isDropTargeted_; }
  MediaPanelToastBanner* toastBanner() const { return toast_; }
  MatteSheet* matteSheet() const { return matteSheet_; }

  // Toolbar actions.
  void importMedia();
  void toggleGenerationPanel();
  void generateYoutubeMetadataViaAgent();
  void organizeWithAgent();
  void showMatteSheet();
  // Drops and paste.
  void handlePanelFinderDrop(std::vector<QUrl> urls);
  void handleClipboardPaste();
  // The texts of the actions row's buttons, in order (for the checks of
  // who sees what).
  QStringList actionTitles() const;
  QStringList overflowTitles() const;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* buildToolbar();
  QWidget* buildSearchRow();
  void rebuildActions();
  void rebuildContextBar();
  void followContent();
  void followFolders();
  void runMomentSearch();
  void followSearchPage();
  void setDropTargeted(bool on);
  QToolButton* menuIcon(const QString& symbol, const QColor& color);
  void fillViewMenu(QMenu* menu);
  void fillSortMenu(QMenu* menu);
  void fillFilterMenu(QMenu* menu);

  EditorViewModel* session_;
  MediaTabState state_;
  QHBoxLayout* actionsRow_ = nullptr;
  QWidget* contextBar_ = nullptr;
  QHBoxLayout* crumbs_ = nullptr;
  QLabel* itemCount_ = nullptr;
  QLabel* modeName_ = nullptr;
  QLineEdit* search_ = nullptr;
  QToolButton* filterButton_ = nullptr;
  std::optional<bool> filterIconActive_;  // what its icon shows
  DocumentStrip* documents_ = nullptr;
  QWidget* swapBanner_ = nullptr;
  QWidget* dropArea_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* emptyState_ = nullptr;
  MediaGridView* grid_ = nullptr;
  MediaGridView* searchGrid_ = nullptr;
  QWidget* dropHighlight_ = nullptr;
  MediaPanelToastBanner* toast_ = nullptr;
  QShortcut* escape_ = nullptr;
  QPointer<MatteSheet> matteSheet_;
  QTimer momentSearch_;
  int64_t momentGeneration_ = 0;
  QWidget* searchPage_ = nullptr;
  MomentResults* moments_ = nullptr;
  QLabel* noMatches_ = nullptr;
  QLabel* filesHeader_ = nullptr;
  bool isDropTargeted_ = false;
  std::vector<std::string> folderIds_;
};

}  // namespace tremvalo
