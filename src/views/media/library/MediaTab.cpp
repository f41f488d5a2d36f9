/*
 * Builds the media panel as a column: toolbar, document strip, swap banner, a drop area with the
 * content pages, and the generation panel. Toolbar, shortcuts, menus and drops act on the tab's
 * state or on the session, and the change signals of those two lead back to followContent, which
 * picks the page, and rebuildContextBar, which refreshes the path row. A search query also starts
 * a delayed background search, and a counter decides whether its answer may still be shown. The
 * toast banner follows the session by itself. The constructor creates the pages before it connects
 * the handlers that use them, then runs the rebuild methods once, because signals report only
 * later changes.
 */
#include "views/media/library/MediaTab.h"

#include <cmath>

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/models/MediaAsset.h"
#include "core/models/MediaFileKind.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/notify/FileManager.h"
#include "engine/account/AccountService.h"
#include "engine/transcription/TranscriptSearch.h"
#include "services/search/VisualSearchCoordinator.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/generation/GenerationSlot.h"
#include "views/media/MatteSheet.h"
#include "views/media/PanelGround.h"
#include "views/media/library/DocumentStrip.h"
#include "views/media/library/MediaGridView.h"
#include "views/media/library/MediaTabDrops.h"
#include "views/media/library/MomentResults.h"
#include "views/media/library/SearchIndexStatus.h"
#include "views/tour/EditorTour.h"
#include "views/ui/AfterPaintCall.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CanvasColors.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/PresenceAnimation.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The media area: takes drags of files only, lights up while one hovers.
class DropArea : public QWidget {
 public:
  // Receives true when a file drag enters and false when it leaves or is dropped. Either callback
  // may stay unset.
  std::function<void(bool)> onTargetChanged;
  std::function<void(std::vector<QUrl>)> onDrop;
  DropArea() { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    // The drop handler runs this check again, because it needs the URLs themselves and ends with
    // nothing to import if the list is empty.
    if (MediaTabDrops::localFileUrls(*e->mimeData()).empty()) return e->ignore();
    e->acceptProposedAction();
    if (onTargetChanged) onTargetChanged(true);
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    if (onTargetChanged) onTargetChanged(false);
  }
  void dropEvent(QDropEvent* e) override {
    // Qt sends no leave event after a drop, so the light has to go out here, before the early
    // return for a drop without local files.
    if (onTargetChanged) onTargetChanged(false);
    auto urls = MediaTabDrops::localFileUrls(*e->mimeData());
    if (urls.empty()) return e->ignore();
    if (onDrop) onDrop(std::move(urls));
    e->acceptProposedAction();
  }
};

// The dashed accent frame over the media area during a file drag.
class DropHighlight : public QWidget {
 public:
  // The frame lies on top of the pages, so without this attribute it would take the clicks and
  // drags meant for the grid below.
  DropHighlight() { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The tab already insets this widget by 4 px on each side, so the line runs 9 px inside the
    // drop area's edge.
    const QRectF r = QRectF(rect()).adjusted(5, 5, -5, -5);
    p.setBrush(canvascolors::withAlpha(AppTheme::Accent::primary(), 0.04));
    QPen pen(canvascolors::withAlpha(AppTheme::Accent::primary(), 0.6), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths count in pen widths: with the 2 px pen, 4 and 2 give dashes of 8 px and gaps of
    // 4 px.
    pen.setDashPattern({4, 2});
    p.setPen(pen);
    p.drawRoundedRect(r, 10, 10);
  }
};

// Shown in place of the grid while the project has nothing to list. Everything hangs on the
// vertical middle: at a height of 400 the middle is 200, the symbol takes 130 to 178, the title
// 192 to 222 and the hint 226 to 260.
class EmptyState : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    symbols::paint(p, QStringLiteral("photo.on.rectangle.angled"), QRectF(width() / 2.0 - 24, cy - 70, 48, 48),
                   AppTheme::Text::tertiary(), 36, AppTheme::FontWeight::light);
    QFont title = AppTheme::systemFont(22, AppTheme::FontWeight::light);
    title.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    p.setFont(title);
    p.setPen(AppTheme::Text::primary());
    p.drawText(QRectF(0, cy - 8, width(), 30), Qt::AlignCenter, QStringLiteral("Медіа ще немає"));
    p.setFont(AppTheme::systemFont(11));
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(QRectF(8, cy + 26, width() - 16, 34), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("Перетягніть файли сюди або імпортуйте з диска"));
  }
};

// A breadcrumb chip: navigates when it is not the leaf, and takes dropped
// files and dragged tiles into its folder.
class Crumb : public QPushButton {
 public:
  Crumb(const QString& name, bool leaf, std::optional<std::string> folderId, EditorViewModel& session)
      : QPushButton(name), folderId_(std::move(folderId)), session_(&session) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
    setCursor(Qt::ArrowCursor);
    setFont(AppTheme::systemFont(10, leaf ? AppTheme::FontWeight::semibold : QFont::Normal));
    setStyleSheet(QStringLiteral("QPushButton{border:none;padding:2px 6px;color:%1;background:transparent;}")
                      .arg((leaf ? AppTheme::Text::primary() : AppTheme::Text::tertiary()).name(QColor::HexArgb)));
    hoverHighlight(this, 4, false);
  }

 protected:
  // A drag that is left unaccepted here never reaches dropEvent, so only data that MediaTabDrops
  // accepts can be dropped on a chip.
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (MediaTabDrops::accepts(*e->mimeData())) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    // The drop counts as accepted only when dropInto returns true. Every chip takes drops, also
    // the leaf, which has no click action.
    if (session_ && MediaTabDrops::dropInto(*session_, *e->mimeData(), folderId_)) e->acceptProposedAction();
  }

 private:
  std::optional<std::string> folderId_;
  // A guarded pointer: a chip that is still waiting for its deferred deletion finds null here once
  // the session is gone, and takes nothing.
  QPointer<EditorViewModel> session_;
};

// The import chooser: several files, or folders, which Open takes as
// they are instead of entering them.
class ImportDialog : public QFileDialog {
 public:
  explicit ImportDialog(QWidget* parent) : QFileDialog(parent, QStringLiteral("Select media files or folders to import")) {}

 protected:
  // Reads the selection straight from the dialog's own item views, because QFileDialog would
  // answer Open on a folder by entering it. This works only with Qt's own dialog; a native one has
  // no such views, which is why importMedia turns the native dialog off.
  void accept() override {
    QStringList paths;
    bool anyFolder = false;
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
      // The dialog keeps more than one view, for example a list and a detail tree, and shows one
      // of them at a time. A hidden view must not add to the selection.
      if (!view->isVisible() || !view->selectionModel()) continue;
      for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        // Several views can report the same entry, so a path is taken once. Rows without a file
        // path are passed over.
        if (path.isEmpty() || paths.contains(path)) continue;
        paths << path;
        anyFolder = anyFolder || QFileInfo(path).isDir();
      }
    }
    // With files alone the base class does its usual work, including its own checks and signals.
    // The special path below is needed only when at least one folder is selected.
    if (!anyFolder) return QFileDialog::accept();
    // Sends the same signal as the base class, so importMedia needs a single handler. A selection
    // of one folder and two files goes out as three paths.
    emit filesSelected(paths);
    // Calls the grandparent's accept on purpose: it closes the dialog as accepted without
    // QFileDialog's step of entering the folder.
    QDialog::accept();
  }
};

// Without a waiting clip the tint falls back to the video track colour.
const QColor& swapTint(const std::optional<Clip>& clip) {
  return clip ? canvascolors::track(clip->mediaType) : AppTheme::TrackColor::video();
}

// "Pick a replacement for "<clip>"" with a cancel button, tinted by the
// waiting clip's kind.
class SwapBanner : public QWidget {
 public:
  explicit SwapBanner(EditorViewModel& session) : session_(&session) {
    auto* row = new QHBoxLayout(this);
    // The symbol is painted from x 12 to 28 and is no child widget, so the left margin of 30 keeps
    // the text clear of it.
    row->setContentsMargins(12 + 18, 6, 12, 6);
    row->setSpacing(6);
    text_ = inspectorLabel({}, 11, AppTheme::FontWeight::medium, AppTheme::Text::primary());
    row->addWidget(text_, 1);
    auto* cancel = new QPushButton(QStringLiteral("Скасувати"));
    cancel->setFlat(true);
    cancel->setFocusPolicy(Qt::NoFocus);
    cancel->setFont(AppTheme::systemFont(10, AppTheme::FontWeight::medium));
    cancel->setStyleSheet(QStringLiteral("QPushButton{border:none;color:%1;background:transparent;}")
                              .arg(AppTheme::Text::secondary().name(QColor::HexArgb)));
    connect(cancel, &QPushButton::clicked, this, [this] {
      if (session_) session_->cancelMediaSwap();
    });
    row->addWidget(cancel);
    refresh();
  }
  // Must run whenever the pending clip changes: the label keeps its text until then, and the tint
  // is read from the session only while painting, hence the update. A clip without a name appears
  // as "clip".
  void refresh() {
    if (!session_) return;
    const QString name = session_->pendingSwapClipName() ? qs(*session_->pendingSwapClipName()) : QStringLiteral("clip");
    text_->setText(QStringLiteral("Pick a replacement for \"%1\"").arg(name));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!session_) return;
    QPainter p(this);
    const QColor tint = swapTint(session_->pendingSwapClip());
    p.fillRect(rect(), canvascolors::withAlpha(tint, 0.08));
    p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), canvascolors::withAlpha(tint, 0.15));
    symbols::paint(p, QStringLiteral("arrow.left.arrow.right"), QRectF(12, height() / 2.0 - 8, 16, 16), tint, 12,
                   AppTheme::FontWeight::semibold);
  }

 private:
  QPointer<EditorViewModel> session_;
  QLabel* text_;
};

// Makes a row of fixed height and hands its layout back through the reference. The returned widget
// has no parent yet, so the caller has to put it into a layout, which then takes ownership.
QWidget* row(QHBoxLayout*& layout, int height) {
  auto* w = new QWidget;
  layout = new QHBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  w->setFixedHeight(height);
  return w;
}

}  // namespace

// ---- The toast ----

MediaPanelToastBanner::MediaPanelToastBanner(EditorViewModel& session, QWidget* parent)
    : QWidget(parent),
      session_(&session),
      presence_(new PresenceAnimation(this, std::chrono::milliseconds(200), PresenceAnimation::easeInOut())) {
  setObjectName(QStringLiteral("MediaPanelToast"));
  shadow(this, AppTheme::Shadow::lg());
  // Single shot, so each start gives one wait of 4 seconds.
  dismiss_.setSingleShot(true);
  dismiss_.setInterval(4000);
  // The timer clears the session's toast instead of hiding the banner. The change comes back
  // through follow, so a timeout, a click and a clear from elsewhere all leave in the same way.
  connect(&dismiss_, &QTimer::timeout, this, [this] { session_->setMediaPanelToast(std::nullopt); });
  // Each step of the animation moves the banner as well as repainting it, since the presence value
  // drives both its position and its opacity.
  connect(presence_, &PresenceAnimation::valueChanged, this, [this] {
    place();
    update();
  });
  // Only the end of the way out matters here. The text is dropped and the widget hidden at that
  // point and no earlier, so the banner does not go blank while it slides away.
  connect(presence_, &PresenceAnimation::settled, this, [this](bool present) {
    if (present) return;
    shown_.reset();
    hide();
  });
  // The session announces only real changes, so an equal toast set again
  // keeps its running wait and its place.
  connect(session_, &EditorViewModel::mediaPanelToastChanged, this, &MediaPanelToastBanner::follow);
  hide();
  // Picks up a toast that was set before this banner existed, for which no signal will come.
  follow();
}

QString MediaPanelToastBanner::message() const { return shown_ ? qs(shown_->message) : QString(); }

qreal MediaPanelToastBanner::presence() const { return presence_->value(); }

bool MediaPanelToastBanner::isAnimating() const { return presence_->isRunning(); }

// Brings the banner in line with the session's toast. Note that shown_ and the session's toast
// differ while the banner leaves: the session has none, but shown_ still holds the old one for
// painting and measuring.
void MediaPanelToastBanner::follow() {
  const auto& toast = session_->mediaPanelToast();
  if (toast) {
    // A new toast takes the banner as it is, also one still leaving.
    shown_ = toast;
    // Starting a running timer restarts it, so a toast that replaces another gets its full 4
    // seconds.
    dismiss_.start();
    show();
    // Needed even when the banner already stands in place: the new message may wrap to another
    // number of lines, and an unchanged presence value gives no reason for a new layout.
    place();
    presence_->setPresent(true);
  } else {
    // The cleared toast stays drawn while the banner leaves.
    dismiss_.stop();
    presence_->setPresent(false);
  }
  update();
}

// The text area, shared by sizeHint and paintEvent so that measured and drawn lines wrap alike. It
// starts 6 px after the symbol and ends 12 px before the right edge: in a banner 300 wide it runs
// from 34 to 288, which is 254 px.
QRectF MediaPanelToastBanner::textRect(QSizeF banner) {
  return {34, 8, banner.width() - 46, banner.height() - 16};
}

// Width comes from the parent, height from the wrapped message. In a parent 320 wide the banner is
// 288 and its text 242 wide; a message measured 42 px high gives 42 + 16 = 58 px. An empty message
// still gets the height of one line.
QSize MediaPanelToastBanner::sizeHint() const {
  const int w = parentWidget() ? std::max(parentWidget()->width() - 32, 60) : 240;
  const QFontMetrics fm(AppTheme::systemFont(11, AppTheme::FontWeight::medium));
  // Measured in the width it is drawn in, every line of it: a reason cut
  // off after two lines says nothing.
  const int textWidth = std::max(1, static_cast<int>(textRect(QSizeF(w, 0)).width()));
  const QRect text = fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, message());
  // The cap leaves 16 px free above and below within the parent, but it never falls under one line
  // plus padding, even in a very low panel.
  const int most = parentWidget() ? std::max(parentWidget()->height() - 32, fm.lineSpacing() + 16) : 100000;
  return {w, std::min(std::max(text.height(), fm.lineSpacing()) + 16, most)};
}

// The place of the fully shown banner, 16 px from the left, right and bottom edges. In a parent
// 500 high, a banner of 58 has its top at 500 - 16 - 58 = 426.
QRect MediaPanelToastBanner::restingGeometry() const {
  if (!parentWidget()) return {};
  const QSize s = sizeHint();
  return {16, parentWidget()->height() - 16 - s.height(), s.width(), s.height()};
}

// Sets the geometry by hand, since the banner is in no layout. The tab calls this on resize, and
// the banner itself on a new toast and on each animation step.
void MediaPanelToastBanner::place() {
  if (!parentWidget()) return;
  // On the way in or out the banner lies lower by what is left of the way
  // from the bottom edge to its place.
  QRect r = restingGeometry();
  // With the top at rest at 426 in a parent 500 high, the whole way is 74 px. At presence 0 the
  // top lies at 500, just out of sight; at 0.25 the offset is 55.5, rounded to 56, so the top is
  // at 482.
  const int below = parentWidget()->height() - r.top();
  r.translate(0, static_cast<int>(std::lround((1 - presence_->value()) * below)));
  setGeometry(r);
  raise();
}

void MediaPanelToastBanner::paintEvent(QPaintEvent*) {
  // Paints shown_ and not the session's toast, which is already empty while the banner fades out.
  const auto& toast = shown_;
  if (!toast) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(presence_->value());
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(AppTheme::Background::prominent());
  p.setPen(QPen(AppTheme::Border::primary(), 0.5));
  p.drawRoundedRect(r, 10, 10);
  const bool success = toast->kind == MediaPanelToast::Kind::success;
  symbols::paint(p, success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                 QRectF(12, height() / 2.0 - 8, 16, 16),
                 success ? AppTheme::Status::success() : AppTheme::Accent::timecodeColor(), 12,
                 AppTheme::FontWeight::semibold);
  p.setFont(AppTheme::systemFont(11, AppTheme::FontWeight::medium));
  p.setPen(AppTheme::Text::primary());
  p.drawText(textRect(size()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, qs(toast->message));
}

void MediaPanelToastBanner::mousePressEvent(QMouseEvent*) {
  // The path is copied before the toast is cleared, because clearing runs follow and may end in
  // shown_ being reset.
  const std::string reveal = shown_ ? shown_->revealPath : std::string();
  session_->setMediaPanelToast(std::nullopt);
  // A toast without a path is only dismissed by the click.
  if (!reveal.empty()) FileManager::reveal(filename::qtText(reveal));
}

// ---- The tab ----

MediaTab::MediaTab(EditorViewModel& session, QWidget* parent)
    : QWidget(parent), session_(&session), state_(session) {
  setObjectName(QStringLiteral("MediaTab"));
  fillWithSurface(*this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildToolbar());
  documents_ = new DocumentStrip(session);
  column->addWidget(documents_);
  // The banner's type is local to this source file, so the handler for the pending clip casts the
  // stored pointer back to it.
  swapBanner_ = new SwapBanner(session);
  column->addWidget(swapBanner_);

  auto* area = new DropArea;
  dropArea_ = area;
  area->onTargetChanged = [this](bool on) { setDropTargeted(on); };
  area->onDrop = [this](std::vector<QUrl> urls) { handlePanelFinderDrop(std::move(urls)); };
  auto* stack = new QVBoxLayout(area);
  stack->setContentsMargins(0, 0, 0, 0);
  content_ = new QStackedWidget;
  stack->addWidget(content_);
  emptyState_ = new EmptyState;
  content_->addWidget(emptyState_);
  grid_ = new MediaGridView(state_);
  // Both grids share one state object, so sorting, filters and thumbnail size apply to the search
  // results too. The second argument makes this one lay out the file matches instead of a view
  // mode.
  searchGrid_ = new MediaGridView(state_, true);
  searchGrid_->setObjectName(QStringLiteral("MediaSearchResults"));
  for (MediaGridView* g : {grid_, searchGrid_}) {
    // The grids take drags themselves, so a file over empty grid space does not reach the drop
    // area around them. Passing it to the same two handlers makes the panel react alike in both
    // cases.
    g->onPanelTargetChanged = [this](bool on) { setDropTargeted(on); };
    g->onPanelDrop = [this](std::vector<QUrl> urls) { handlePanelFinderDrop(std::move(urls)); };
  }
  content_->addWidget(grid_);
  // The search page: moments and spoken passages, then the file matches.
  searchPage_ = new QWidget;
  searchPage_->setObjectName(QStringLiteral("MediaSearchPage"));
  auto* page = new QVBoxLayout(searchPage_);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  auto* momentScroll = new QScrollArea;
  momentScroll->setObjectName(QStringLiteral("MomentScroll"));
  momentScroll->setFrameShape(QFrame::NoFrame);
  // The results follow the width of the scroll area and scroll only vertically, so their height
  // depends on the width. followSearchPage relies on this when it limits the height.
  momentScroll->setWidgetResizable(true);
  momentScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  moments_ = new MomentResults(session);
  moments_->hide();
  momentScroll->setWidget(moments_);
  momentScroll->hide();
  page->addWidget(momentScroll);
  noMatches_ = new QLabel;
  noMatches_->setObjectName(QStringLiteral("MediaSearchNoMatches"));
  noMatches_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  noMatches_->setContentsMargins(0, 20, 0, 0);
  QFont small = noMatches_->font();
  small.setPixelSize(11);
  noMatches_->setFont(small);
  noMatches_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::Text::tertiary().name()));
  page->addWidget(noMatches_);
  filesHeader_ = new QLabel;
  filesHeader_->setObjectName(QStringLiteral("MediaSearchFilesHeader"));
  filesHeader_->setContentsMargins(12, 6, 12, 6);
  QFont header = filesHeader_->font();
  header.setPixelSize(10);
  header.setWeight(QFont::DemiBold);
  filesHeader_->setFont(header);
  filesHeader_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::Text::secondary().name()));
  page->addWidget(filesHeader_);
  page->addWidget(searchGrid_, 1);
  content_->addWidget(searchPage_);
  dropHighlight_ = new DropHighlight;
  // The highlight is a child of the area but in no layout, because it has to cover the pages.
  // setDropTargeted and resizeEvent therefore set its geometry. The same goes for the toast below.
  dropHighlight_->setParent(area);
  dropHighlight_->hide();
  toast_ = new MediaPanelToastBanner(session, area);
  column->addWidget(area, 1);
  // The generation panel, while the session asks for it.
  auto* generation = new GenerationSlot(session, this);
  tourAnchor(generation, session, TourAnchorID::generation);
  column->addWidget(generation);

  // Key commands of the tab.
  auto* newFolder = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), this);
  // The shortcut works only while the focus is in the tab or one of its children, so the same keys
  // stay free for the rest of the window.
  newFolder->setContext(Qt::WidgetWithChildrenShortcut);
  connect(newFolder, &QShortcut::activated, this, [this] { state_.createNewFolder(); });
  auto* up = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), this);
  up->setContext(Qt::WidgetWithChildrenShortcut);
  connect(up, &QShortcut::activated, this, [this] { state_.navigateUp(); });
  // Escape belongs to the swap only while one is pending, so rename
  // fields keep theirs.
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape_->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape_, &QShortcut::activated, this, [this] { session_->cancelMediaSwap(); });

  // Hooks on the session and the tab's state.
  connect(&state_, &MediaTabState::changed, this, [this] {
    rebuildContextBar();
    followContent();
  });
  // The session mirrors the current folder so that code without access to the tab can use it, such
  // as an import dialog that finishes after the tab is gone. The call below sends the starting
  // value.
  connect(&state_, &MediaTabState::currentFolderIdChanged, this,
          [this] { session_->setMediaPanelCurrentFolderId(state_.currentFolderId()); });
  session.setMediaPanelCurrentFolderId(state_.currentFolderId());
  momentSearch_.setSingleShot(true);
  // The search waits for a pause of 250 ms in typing.
  momentSearch_.setInterval(250);
  connect(&momentSearch_, &QTimer::timeout, this, [this] { runMomentSearch(); });
  connect(&state_, &MediaTabState::searchQueryChanged, this, [this] {
    // Typing reaches the state through textChanged and comes back here with the same text. The
    // comparison ends that round trip, and it avoids a needless setText, which would move the
    // cursor to the end while the user types.
    if (search_->text() != state_.searchQuery()) search_->setText(state_.searchQuery());
    scheduleMomentSearch();
  });
  for (auto signal : {&EditorViewModel::mediaAssetsChanged, &EditorViewModel::showGenerationPanelChanged})
    connect(&session, signal, this, [this] {
      followContent();
      rebuildContextBar();
    });
  // Every edit sends this one: the tab follows once the window has painted it.
  auto* followTimelines = new AfterPaintCall(this, [this] {
    followContent();
    rebuildContextBar();
  });
  connect(&session, &EditorViewModel::timelinesChanged, followTimelines, &AfterPaintCall::schedule);
  connect(&session, &EditorViewModel::mediaManifestChanged, this, [this] {
    followFolders();
    followContent();
    rebuildContextBar();
  });
  // Seeds the list that followFolders compares with, so that the first manifest change prunes
  // folder state only if the folders really differ from those at the start.
  folderIds_.clear();
  for (const MediaFolder& f : session.mediaManifest().folders) folderIds_.push_back(f.id);
  connect(&session, &EditorViewModel::mediaPanelRevealAssetIdChanged, this, [this] {
    // A reveal request is used once. It is copied out, carried out and then cleared, so a later
    // request for the same asset is again a change. If the clearing signals in turn, the handler
    // finds no id and stops.
    if (auto id = session_->mediaPanelRevealAssetId()) {
      state_.revealAsset(*id);
      session_->setMediaPanelRevealAssetId(std::nullopt);
    }
  });
  connect(&session, &EditorViewModel::mediaPanelOpenFolderIdChanged, this, [this] {
    // Handled like the reveal request above: act on the copied id, then clear it.
    if (auto id = session_->mediaPanelOpenFolderId()) {
      state_.openFolder(*id);
      session_->setMediaPanelOpenFolderId(std::nullopt);
    }
  });
  connect(&session, &EditorViewModel::mediaPanelPasteRequestTickChanged, this, &MediaTab::handleClipboardPaste);
  connect(&session, &EditorViewModel::pendingSwapClipIdChanged, this, [this] {
    // The banner's visibility, its text and the Escape shortcut must change together. If Escape
    // stayed enabled without a pending swap, it would take the key from the rename fields.
    swapBanner_->setVisible(session_->pendingSwapClipId().has_value());
    static_cast<SwapBanner*>(swapBanner_)->refresh();
    escape_->setEnabled(session_->pendingSwapClipId().has_value());
  });
  // Covers a swap that was already pending when the tab was built, since the signal reports only
  // changes.
  swapBanner_->setVisible(session.pendingSwapClipId().has_value());
  escape_->setEnabled(session.pendingSwapClipId().has_value());
  // The set of toolbar buttons depends on being signed in, so both account signals rebuild the
  // row.
  connect(&AccountService::shared(), &AccountService::tokenChanged, this, &MediaTab::rebuildActions);
  connect(&AccountService::shared(), &AccountService::userChanged, this, &MediaTab::rebuildActions);
  rebuildActions();
  rebuildContextBar();
  followContent();
}

MediaTab::~MediaTab() = default;

// True only without assets and folders and with the generation panel closed. One empty folder is
// enough to show the grid, so that it can be opened and filled.
bool MediaTab::showsEmptyState() const {
  return session_->mediaAssets().empty() && session_->mediaManifest().folders.empty() &&
         !session_->showGenerationPanel();
}

QWidget* MediaTab::visibleContent() const { return content_->currentWidget(); }

// Chooses the page in a fixed order: the empty state comes before search, so a query in an empty
// project still shows the empty state. A query of spaces alone counts as none and leaves the grid.
void MediaTab::followContent() {
  QWidget* want = showsEmptyState()                         ? emptyState_
                  : !state_.searchQuery().trimmed().isEmpty() ? searchPage_
                                                              : static_cast<QWidget*>(grid_);
  if (content_->currentWidget() != want) content_->setCurrentWidget(want);
  // Runs even if the search page is already showing, because an edit or a new asset can change the
  // number of file matches.
  if (want == searchPage_) followSearchPage();
}

// Sets which parts of the search page are visible and how high the moments may grow. It has to run
// after each change of the hits, the query or the assets, because each of them can make a section
// appear or vanish.
void MediaTab::followSearchPage() {
  const QString q = state_.searchQuery().trimmed();
  const size_t files = state_.sortAndFilter(session_->mediaAssets()).size();
  const bool moments = !moments_->visualHits().empty() || !moments_->spokenHits().empty();
  // The parent of the results is the scroll area's viewport, and the viewport's parent is the
  // scroll area. The whole area is hidden when there are no moments, so that it leaves no gap
  // above the files.
  moments_->parentWidget()->parentWidget()->setVisible(moments);
  if (moments) {
    auto* scroll = static_cast<QWidget*>(moments_->parentWidget()->parentWidget());
    // The moments get the height they need, but at most three fifths of the page, with that limit
    // never under 120. On a page 500 high, content of 180 gets 180 and content of 400 gets 300 and
    // scrolls. On a page 150 high the limit would be 90 and is raised to 120.
    scroll->setMaximumHeight(std::min(moments_->heightForWidth(std::max(scroll->width(), 1)),
                                      std::max(searchPage_->height() * 3 / 5, 120)));
  }
  filesHeader_->setVisible(files > 0);
  filesHeader_->setText(QStringLiteral("Files  %1").arg(files));
  searchGrid_->setVisible(files > 0);
  noMatches_->setVisible(!moments && files == 0);
  noMatches_->setText(QStringLiteral("No matches for \u201C") + q + QStringLiteral("\u201D"));
}

// Runs on each change of the query. Hits of the previous query stay on show until the new answer
// arrives; only an empty query removes them at once.
void MediaTab::scheduleMomentSearch() {
  // Raised before anything else, also for an empty query, so that an answer still on its way no
  // longer matches and cannot bring old hits back.
  ++momentGeneration_;
  momentSearch_.stop();
  if (state_.searchQuery().trimmed().isEmpty()) {
    moments_->setHits({}, {});
    return;
  }
  // Since the timer was stopped above, three letters typed in quick succession raise the counter
  // three times but start one search, which carries the last value.
  momentSearch_.start();
}

namespace {

struct MomentAnswer {
  std::vector<SearchHit> visual;
  std::vector<TranscriptSearch::Hit> spoken;
};

// Gathers both kinds of hits, spoken first and visual after. The parameters are passed by value
// because a coroutine outlives the call that started it, and references could dangle at the first
// suspension.
QCoro::Task<MomentAnswer> findMoments(QPointer<VisualSearchCoordinator> index, std::string query,
                                      std::vector<std::pair<std::string, std::string>> spokenCandidates) {
  MomentAnswer answer;
  // The detached work gets its own copies of the query and the candidates, so it does not depend
  // on this coroutine's frame.
  auto scan = async::runDetached([query, spokenCandidates] { return TranscriptSearch::search(query, spokenCandidates, 20); });
  answer.spoken = co_await scan;
  // The coordinator is checked after the wait above, because it may have been destroyed in the
  // meantime. In that case the answer has spoken hits only.
  if (index) answer.visual = co_await index->search(query, 20, std::nullopt);
  co_return answer;
}

QCoro::Task<> searchAndPublish(QPointer<MediaTab> tab, int64_t generation, QPointer<VisualSearchCoordinator> index,
                             std::string query, std::vector<std::pair<std::string, std::string>> candidates) {
  MomentAnswer answer = co_await findMoments(index, std::move(query), std::move(candidates));
  // The tab may have been closed while the search ran. The guarded pointer is then null and the
  // answer is dropped.
  if (!tab) co_return;
  tab->publishMoments(generation, std::move(answer.visual), std::move(answer.spoken));
}

}  // namespace

// Takes a snapshot of what the search needs, so that the background part never reads the session's
// asset list.
void MediaTab::runMomentSearch() {
  const std::string q = state_.searchQuery().trimmed().toStdString();
  // The timer is stopped for an empty query, but the check keeps this method correct when it is
  // called in another way.
  if (q.empty()) return;
  std::vector<std::pair<std::string, std::string>> candidates;
  // Only video and audio can hold speech, so images and other types are left out, as are null
  // entries. Each candidate pairs the asset's id with its local path.
  for (const auto& a : session_->mediaAssets())
    if (a && (a->type() == ClipType::video || a->type() == ClipType::audio))
      candidates.emplace_back(a->id(), filename::localPath(a->url()));
  // The counter is captured now, when the search starts, and publishMoments compares it later. The
  // lambda is no coroutine itself: it passes its captures by value to one, so that coroutine does
  // not need the lambda to stay alive.
  async::startTask([tab = QPointer<MediaTab>(this), g = momentGeneration_,
                    index = QPointer<VisualSearchCoordinator>(VisualSearchCoordinator::of(*session_)), q, candidates] {
    return searchAndPublish(tab, g, index, q, candidates);
  });
}

// Takes an answer only if its number is still the current one. A search started at 4 is dropped
// when typing has raised the counter to 5 while it ran.
void MediaTab::publishMoments(int64_t generation, std::vector<SearchHit> visual, std::vector<TranscriptSearch::Hit> spoken) {
  // A later query superseded this one.
  if (generation != momentGeneration_) return;
  moments_->setHits(std::move(visual), std::move(spoken));
  // New hits can show or hide the moments area, change its height and replace the "No matches"
  // line, so the page is brought up to date at once.
  followSearchPage();
}

// The manifest signal also comes for changes that leave the folders alone, so the ids are compared
// first. A renamed folder keeps its id and prunes nothing, while an added, removed or moved one
// does.
void MediaTab::followFolders() {
  std::vector<std::string> ids;
  for (const MediaFolder& f : session_->mediaManifest().folders) ids.push_back(f.id);
  if (ids == folderIds_) return;
  folderIds_ = std::move(ids);
  state_.pruneStaleFolderState();
}

// Called for drags over the drop area and over either grid. The geometry is set each time, because
// the area can change its height without the tab being resized, for instance when the swap banner
// appears.
void MediaTab::setDropTargeted(bool on) {
  isDropTargeted_ = on;
  dropHighlight_->setGeometry(dropArea_->rect().adjusted(4, 4, -4, -4));
  dropHighlight_->setVisible(on);
  // The order of the two raise calls matters: the highlight goes above the pages, then the toast
  // above the highlight, so that a message stays readable during a drag.
  dropHighlight_->raise();
  toast_->raise();
}

void MediaTab::resizeEvent(QResizeEvent* e) {
  // Both overlays stand outside the layouts, so they would keep their old geometry without the two
  // lines that follow.
  QWidget::resizeEvent(e);
  toast_->place();
  dropHighlight_->setGeometry(dropArea_->rect().adjusted(4, 4, -4, -4));
}

// ---- Toolbar ----

QToolButton* MediaTab::menuIcon(const QString& symbol, const QColor& color) {
  auto* b = new QToolButton;
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setFixedSize(22, 22);
  b->setIcon(symbols::icon(symbol, color, 10));
  // A click opens the menu directly, as these buttons have no action of their own. The style below
  // removes the small arrow that Qt draws on a button with a menu.
  b->setPopupMode(QToolButton::InstantPopup);
  b->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"
                                  "QToolButton::menu-indicator{image:none;width:0;}"));
  hoverHighlight(b, 6, false);
  return b;
}

QWidget* MediaTab::buildToolbar() {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("MediaTabToolbar"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(6, 6, 6, 4);
  column->setSpacing(4);
  QHBoxLayout* unused = nullptr;
  QWidget* actions = row(unused, 28);
  // The row stays empty here. rebuildActions fills it at the end of the constructor and again
  // after each account change.
  actionsRow_ = unused;
  column->addWidget(actions);
  column->addWidget(buildSearchRow());
  QHBoxLayout* bar = nullptr;
  contextBar_ = row(bar, 22);
  auto* path = new QWidget;
  crumbs_ = new QHBoxLayout(path);
  crumbs_->setContentsMargins(0, 0, 0, 0);
  crumbs_->setSpacing(4);
  // The path and the mode name have the same stretch, and rebuildContextBar shows one of them at a
  // time, so the item count keeps its place at the right edge.
  bar->addWidget(path, 1);
  modeName_ = inspectorLabel({}, 10, AppTheme::FontWeight::semibold, AppTheme::Text::primary());
  bar->addWidget(modeName_, 1);
  itemCount_ = inspectorLabel({}, 10, QFont::Normal, AppTheme::Text::muted());
  itemCount_->setObjectName(QStringLiteral("MediaTabItemCount"));
  bar->addWidget(itemCount_);
  column->addWidget(contextBar_);
  return block;
}

QWidget* MediaTab::buildSearchRow() {
  QHBoxLayout* layout = nullptr;
  QWidget* w = row(layout, 28);
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("MediaSearch"));
  search_->setPlaceholderText(QStringLiteral("Search"));
  search_->setFont(AppTheme::systemFont(10));
  search_->addAction(symbols::icon(QStringLiteral("magnifyingglass"), AppTheme::Text::tertiary(), 10),
                     QLineEdit::LeadingPosition);
  QAction* clear = search_->addAction(symbols::icon(QStringLiteral("xmark.circle.fill"), AppTheme::Text::muted(), 10),
                                      QLineEdit::TrailingPosition);
  clear->setToolTip(QStringLiteral("Очистити пошук"));
  clear->setVisible(false);
  // Clears the state and not the field. The state's signal then empties the field, which also
  // hides this action through textChanged.
  connect(clear, &QAction::triggered, this, [this] { state_.setSearchQuery({}); });
  search_->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid rgba(255,255,255,20);border-radius:12px;"
                                        "background:rgba(255,255,255,10);padding:2px 4px;color:%1;}")
                             .arg(AppTheme::Text::primary().name()));
  connect(search_, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
    clear->setVisible(!text.isEmpty());
    state_.setSearchQuery(text);
  });
  layout->addWidget(search_, 1);
  auto* view = menuIcon(QStringLiteral("rectangle.grid.2x2"), AppTheme::Text::tertiary());
  view->setObjectName(QStringLiteral("MediaViewMenu"));
  auto* sort = menuIcon(QStringLiteral("arrow.up.arrow.down"), AppTheme::Text::tertiary());
  sort->setObjectName(QStringLiteral("MediaSortMenu"));
  filterButton_ = menuIcon(QStringLiteral("line.3.horizontal.decrease"), AppTheme::Text::tertiary());
  filterButton_->setObjectName(QStringLiteral("MediaFilterMenu"));
  // Pairs each button with the method that fills its menu, so the three share one way of being
  // built.
  for (auto [button, fill] : {std::pair{view, &MediaTab::fillViewMenu}, std::pair{sort, &MediaTab::fillSortMenu},
                              std::pair{filterButton_, &MediaTab::fillFilterMenu}}) {
    auto* menu = new QMenu(button);
    // Each menu is emptied and filled anew every time it opens. The check marks therefore show the
    // state at that moment, and no code has to keep them up to date in between.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, fill] {
      menu->clear();
      (this->*fill)(menu);
    });
    button->setMenu(menu);
    layout->addWidget(button);
  }
  return w;
}

void MediaTab::fillViewMenu(QMenu* menu) {
  menu->addSection(QStringLiteral("View"));
  using VM = MediaTabState::ViewMode;
  const std::pair<VM, const char*> modes[] = {
      {VM::folder, "folder"}, {VM::flat, "square.grid.2x2"}, {VM::grouped, "rectangle.split.1x2"}};
  for (auto [mode, icon] : modes) {
    // The current mode shows a check mark in place of its own symbol.
    const bool current = state_.viewMode() == mode;
    QAction* a = menu->addAction(menuLabel(mode), this, [this, mode] { state_.chooseViewMode(mode); });
    a->setIcon(symbols::icon(current ? QStringLiteral("checkmark") : QString::fromLatin1(icon),
                             AppTheme::Text::primary(), 12));
  }
  menu->addSection(QStringLiteral("Thumbnail Size"));
  using TP = MediaTabState::ThumbnailPreset;
  for (TP preset : {TP::small, TP::medium, TP::large, TP::xlarge}) {
    QAction* a = menu->addAction(menuLabel(preset), this, [this, preset] { state_.setThumbnailSize(presetSize(preset)); });
    // The check mark needs an exact match, so a thumbnail size between two presets marks none of
    // them.
    if (state_.thumbnailSize() == presetSize(preset))
      a->setIcon(symbols::icon(QStringLiteral("checkmark"), AppTheme::Text::primary(), 12));
  }
}

void MediaTab::fillSortMenu(QMenu* menu) {
  using SM = MediaTabState::SortMode;
  for (SM mode : {SM::name, SM::dateAdded, SM::duration, SM::type}) {
    QAction* a = menu->addAction(menuLabel(mode), this, [this, mode] { state_.setSortMode(mode); });
    if (state_.sortMode() == mode) a->setIcon(symbols::icon(QStringLiteral("checkmark"), AppTheme::Text::primary(), 12));
  }
}

void MediaTab::fillFilterMenu(QMenu* menu) {
  const auto check = symbols::icon(QStringLiteral("checkmark"), AppTheme::Text::primary(), 12);
  const std::pair<ClipType, const char*> types[] = {
      {ClipType::video, "Video"}, {ClipType::audio, "Audio"}, {ClipType::image, "Image"}};
  for (auto [type, name] : types) {
    // Each type is switched on its own, so several can be marked at once, unlike the sort modes,
    // where one replaces another.
    QAction* a = menu->addAction(QString::fromLatin1(name), this, [this, type] { state_.toggleFilter(type); });
    if (state_.filterTypes().count(type)) a->setIcon(check);
  }
  menu->addSeparator();
  QAction* ai = menu->addAction(QStringLiteral("AI Generated"), this, [this] { state_.setFilterAI(!state_.filterAI()); });
  if (state_.filterAI()) ai->setIcon(check);
  menu->addSeparator();
  menu->addAction(QStringLiteral("Скинути фільтри"), this, [this] { state_.clearFilters(); });
}

void MediaTab::rebuildActions() {
  // takeAt hands the layout item over, so it must be deleted here. The widget goes through
  // deleteLater, because the rebuild may run while a signal of that very button is still being
  // handled. The stretch has no widget, hence the check.
  while (QLayoutItem* item = actionsRow_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  // Builds one capsule button, appends it to the row and returns it, so that the caller can attach
  // a tour anchor.
  auto add = [this](const QString& title, const QString& symbol, bool filled, std::function<void()> action) -> QWidget* {
    CapsuleButtonStyle style{filled ? CapsuleButtonStyle::Variant::prominent : CapsuleButtonStyle::Variant::secondary,
                             CapsuleButtonStyle::Size::small, std::nullopt};
    if (filled) style.fill = QBrush(AppTheme::aiGradient().over(QRectF(0, 0, 90, 22)));
    auto* b = new CapsuleButton(title, style);
    b->setSymbol(symbol);
    b->setToolTip(title);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QAbstractButton::clicked, this, std::move(action));
    actionsRow_->addWidget(b);
    return b;
  };
  tourAnchor(add(QStringLiteral("Імпорт"), QStringLiteral("plus"), false, [this] { importMedia(); }), *session_,
             TourAnchorID::importButton);
  // Generation and metadata appear only for a signed-in user; import and the overflow menu are
  // there in either case.
  if (AccountService::shared().isSignedIn()) {
    tourAnchor(add(QStringLiteral("Генерація"), QStringLiteral("sparkles"), true, [this] { toggleGenerationPanel(); }),
               *session_, TourAnchorID::generateButton);
    add(QStringLiteral("Метадані"), QStringLiteral("doc.text.magnifyingglass"), false,
        [this] { generateYoutubeMetadataViaAgent(); });
  }
  auto* overflow = menuIcon(QStringLiteral("ellipsis"), AppTheme::Text::tertiary());
  overflow->setObjectName(QStringLiteral("MediaOverflowMenu"));
  auto* menu = new QMenu(overflow);
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    menu->clear();
    menu->addAction(symbols::icon(QStringLiteral("folder.badge.plus"), AppTheme::Text::primary(), 12),
                    QStringLiteral("Нова папка"), this, [this] { state_.createNewFolder(); });
    menu->addAction(symbols::icon(QStringLiteral("square.fill"), AppTheme::Text::primary(), 12),
                    QStringLiteral("Create Matte"), this, [this] { showMatteSheet(); });
    // The menu is filled on opening, so this entry follows the assets present at that time. With
    // no assets there is nothing to organise.
    if (!AccountService::shared().isMisconfigured() && !session_->mediaAssets().empty())
      menu->addAction(symbols::icon(QStringLiteral("wand.and.stars"), AppTheme::Text::primary(), 12),
                      QStringLiteral("Organize with Agent"), this, [this] { organizeWithAgent(); });
  });
  overflow->setMenu(menu);
  actionsRow_->addWidget(overflow);
  // The stretch takes the free width and pushes the search status to the right edge.
  actionsRow_->addStretch(1);
  auto* smartSearch = new SearchIndexStatusView(*session_);
  tourAnchor(smartSearch, *session_, TourAnchorID::smartSearch);
  actionsRow_->addWidget(smartSearch);
}

QStringList MediaTab::actionTitles() const {
  QStringList titles;
  for (int i = 0; i < actionsRow_->count(); ++i)
    if (auto* b = qobject_cast<CapsuleButton*>(actionsRow_->itemAt(i)->widget())) titles << b->text();
  return titles;
}

QStringList MediaTab::overflowTitles() const {
  auto* overflow = findChild<QToolButton*>(QStringLiteral("MediaOverflowMenu"));
  if (!overflow || !overflow->menu()) return {};
  emit overflow->menu()->aboutToShow();
  QStringList titles;
  for (QAction* a : overflow->menu()->actions()) titles << a->text();
  return titles;
}

void MediaTab::rebuildContextBar() {
  const bool folderView = state_.viewMode() == ViewMode::folder;
  crumbs_->parentWidget()->setVisible(folderView);
  modeName_->setVisible(!folderView);
  modeName_->setText(state_.viewMode() == ViewMode::flat ? QStringLiteral("Flat") : QStringLiteral("Grouped"));
  // The empty state lists nothing, not even the project's timelines.
  itemCount_->setText(showsEmptyState() ? MediaTabState::itemCountText(0) : state_.itemCountText());
  // A new icon repaints the button, and this runs after every edit.
  if (const bool active = state_.hasActiveFilters(); filterIconActive_ != active) {
    filterIconActive_ = active;
    filterButton_->setIcon(symbols::icon(QStringLiteral("line.3.horizontal.decrease"),
                                         active ? AppTheme::Accent::primary() : AppTheme::Text::tertiary(), 10));
  }
  if (!folderView) return;
  // Rebuilt only when the path itself changes.
  const auto items = state_.breadcrumbItems();
  QStringList names;
  for (const auto& item : items) names << qs(item.id() + "\x1f" + item.name);
  const QString signature = names.join(u'\x1e');
  if (crumbs_->parentWidget()->property("path").toString() == signature) return;
  crumbs_->parentWidget()->setProperty("path", signature);
  while (QLayoutItem* item = crumbs_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      auto* chevron = new QLabel;
      chevron->setPixmap(symbols::icon(QStringLiteral("chevron.right"), AppTheme::Text::muted(), 9).pixmap(9, 9));
      crumbs_->addWidget(chevron);
    }
    const bool leaf = i + 1 == items.size();
    auto* chip = new Crumb(qs(items[i].name), leaf, items[i].folderId, *session_);
    chip->setObjectName(QStringLiteral("Crumb"));
    if (!leaf) {
      const auto folderId = items[i].folderId;
      connect(chip, &QPushButton::clicked, this, [this, folderId] { state_.navigateToFolder(folderId); });
    }
    crumbs_->addWidget(chip);
  }
  crumbs_->addStretch(1);
}

// ---- Actions ----

void MediaTab::importMedia() {
  auto* dialog = new ImportDialog(window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // Offered from the import's own table, so nothing offered is refused.
  QStringList patterns;
  for (std::string_view ext : importableFileExtensions())
    patterns << QStringLiteral("*.") + QString::fromUtf8(ext.data(), static_cast<qsizetype>(ext.size()));
  dialog->setNameFilters({QStringLiteral("Media (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
                          QStringLiteral("All files (*)")});
  QPointer<EditorViewModel> session(session_);
  QPointer<MediaTab> self(this);
  connect(dialog, &QFileDialog::filesSelected, dialog, [session, self](const QStringList& files) {
    if (!session || files.isEmpty()) return;
    std::vector<QUrl> urls;
    for (const QString& f : files) urls.push_back(QUrl::fromLocalFile(f));
    // The folder current when the dialog closes receives the files.
    const auto folder = self ? self->state_.currentFolderId() : session->mediaPanelCurrentFolderId();
    MediaTabDrops::importAll(*session, std::move(urls), folder);
  });
  dialog->open();
}

void MediaTab::toggleGenerationPanel() {
  const bool on = !session_->showGenerationPanel();
  session_->setShowGenerationPanel(on);
  if (on) {
    session_->setMediaPanelShowMediaTabTick(session_->mediaPanelShowMediaTabTick() + 1);
    session_->refreshMissingMediaCache();
  }
}

// The metadata prompt is sent at once into the current chat, with the agent
// bound to this session; the organising prompt becomes the draft of a fresh
// chat for the user to review and send.
void MediaTab::generateYoutubeMetadataViaAgent() {
  session_->setAgentPanelVisible(true);
  session_->agentService().setEditor(session_);
  session_->agentService().send(MediaTabState::metadataPrompt());
}

void MediaTab::organizeWithAgent() {
  std::string prompt = state_.organizePrompt();
  session_->agentService().newChat();
  session_->agentService().setDraftText(std::move(prompt));
  session_->setAgentPanelVisible(true);
}

void MediaTab::showMatteSheet() {
  if (matteSheet_) return;
  matteSheet_ = new MatteSheet(*session_, this);
  matteSheet_->open();
}

void MediaTab::handlePanelFinderDrop(std::vector<QUrl> urls) {
  MediaTabDrops::importAll(*session_, std::move(urls), state_.currentFolderId());
}

void MediaTab::handleClipboardPaste() {
  MediaTabDrops::handleClipboardPaste(QGuiApplication::clipboard()->mimeData(), state_.currentFolderId(), *session_);
}

}  // namespace tremvalo
