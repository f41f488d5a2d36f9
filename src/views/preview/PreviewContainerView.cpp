#include "views/preview/PreviewContainerView.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/media/ImageFormat.h"
#include "core/utilities/Timecode.h"
#include "engine/audio/DenoiseProgressStore.h"
#include "services/app/AppServices.h"
#include "services/preview/CropBlurGeometry.h"
#include "services/preview/PreviewPanelModel.h"
#include "services/preview/PreviewVideoEngine.h"
#include "session/editor/EditorViewModel.h"
#include "views/preview/BlurRegionOverlayView.h"
#include "views/preview/CanvasBorder.h"
#include "views/preview/CropOverlayView.h"
#include "views/preview/DimmedPanel.h"
#include "views/preview/GeneratingPanel.h"
#include "views/preview/PreviewBars.h"
#include "views/preview/PreviewView.h"
#include "views/preview/TransformOverlayView.h"
#include "views/tour/EditorTour.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/GeneratingOverlay.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/Symbols.h"
#include "views/ui/TabStrip.h"

namespace tremvalo {

namespace pp = preview_panel;
using preview_bars::afterTheEdit;
using preview_bars::makeLabel;
using preview_bars::q;

namespace {


QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

QToolButton* symbolButton(const QString& symbol, QWidget* parent, QSize size = {32, 28}) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setFixedSize(size);
  b->setIcon(symbols::icon(symbol, AppTheme::Text::secondary(), 14));
  b->setIconSize(QSize(14, 14));
  b->setObjectName(symbol);
  hoverHighlight(b, 6, false);
  return b;
}


// `image` scaled to fill `size` and blurred with `radius`; the blur lets
// the edges go transparent.
QImage blurredToFill(const QImage& image, QSize size, qreal radius) {
  if (image.isNull() || size.isEmpty()) return {};
  const QImage filled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  QGraphicsScene scene;
  auto* item = scene.addPixmap(QPixmap::fromImage(filled));
  auto* blur = new QGraphicsBlurEffect;
  blur->setBlurRadius(radius);
  blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
  item->setGraphicsEffect(blur);
  QImage out(filled.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  scene.render(&p, QRectF(out.rect()), QRectF(filled.rect()));
  return out;
}


}  // namespace

// ---------------------------------------------------------------------------
// The panel

struct PreviewContainerView::CachedPicture {
  QString path;
  QString tag;  // size and modification time
  QImage image;
  bool loading = false;
};

struct PreviewContainerView::Backdrop {
  std::vector<pp::ReferencePicture> sources;
  uint64_t ticket = 0;  // the latest read; older ones are dropped
};

PreviewContainerView::PreviewContainerView(EditorViewModel& editor, QWidget* parent)
    : QWidget(parent),
      editor_(&editor),
      picture_(std::make_shared<CachedPicture>()),
      backdrop_(std::make_shared<Backdrop>()) {
  setObjectName(QStringLiteral("Preview"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AppTheme::Background::surface());
  setPalette(pal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makeHeader());
  column->addWidget(makeCanvasRegion(), 1);
  column->addWidget(makeBottomBars());

  for (auto signal : {&EditorViewModel::previewTabsChanged, &EditorViewModel::activePreviewTabIdChanged,
                      &EditorViewModel::previewTabHistoryChanged, &EditorViewModel::previewTabHistoryIndexChanged,
                      &EditorViewModel::timelinesChanged, &EditorViewModel::activeTimelineIdChanged})
    connect(&editor, signal, this, &PreviewContainerView::scheduleTabsRefresh);
  for (auto signal : {&EditorViewModel::previewTabsChanged, &EditorViewModel::activePreviewTabIdChanged,
                      &EditorViewModel::mediaAssetsChanged, &EditorViewModel::offlineMediaRefsChanged,
                      &EditorViewModel::unprocessableMediaRefsChanged, &EditorViewModel::missingMediaRefsChanged,
                      &EditorViewModel::timelinesChanged})
    connect(&editor, signal, this, &PreviewContainerView::refreshLayers);
  connect(&editor.playheadState(), &PreviewPlayheadState::timelineFrameChanged, this,
          &PreviewContainerView::refreshLayers);
  for (auto signal : {&EditorViewModel::isPlayingChanged, &EditorViewModel::canvasZoomChanged,
                      &EditorViewModel::previewTabsChanged, &EditorViewModel::activePreviewTabIdChanged})
    connect(&editor, signal, this, &PreviewContainerView::refreshTransport);
  for (auto signal : {&EditorViewModel::canvasZoomChanged, &EditorViewModel::canvasOffsetChanged,
                      &EditorViewModel::timelinesChanged, &EditorViewModel::activePreviewTabIdChanged})
    connect(&editor, signal, this, &PreviewContainerView::layoutCanvas);
  connect(&DenoiseProgressStore::shared(), &DenoiseProgressStore::fractionsChanged, this,
          &PreviewContainerView::refreshTransport);
  for (auto signal : {&EditorViewModel::cropEditingActiveChanged, &EditorViewModel::blurEditingActiveChanged,
                      &EditorViewModel::selectedClipIdsChanged, &EditorViewModel::timelinesChanged})
    connect(&editor, signal, this, &PreviewContainerView::refreshOverlays);
  connect(&editor, &EditorViewModel::mediaAssetsChanged, this, &PreviewContainerView::watchAssets);
  watchAssets();
  refreshTabs();
  refreshLayers();
  refreshOverlays();
}

void PreviewContainerView::watchAssets() {
  for (const QMetaObject::Connection& c : assetConnections_) disconnect(c);
  assetConnections_.clear();
  if (!editor_) return;
  for (const MediaAssetRef& asset : editor_->mediaAssets())
    if (asset)
      for (auto signal : {&MediaAsset::generationStatusChanged, &MediaAsset::pendingDownloadURLChanged,
                          &MediaAsset::generationInputChanged, &MediaAsset::thumbnailChanged, &MediaAsset::urlChanged})
        assetConnections_.push_back(connect(asset.get(), signal, this, &PreviewContainerView::refreshLayers));
}

QImage PreviewContainerView::generatingBackdrop() const {
  return static_cast<GeneratingPanel*>(generatingPanel_)->backdrop();
}

void PreviewContainerView::followReferencePictures(bool generatingItem) {
  std::vector<pp::ReferencePicture> sources;
  if (generatingItem && editor_) sources = pp::generatingReferencePictures(*editor_);
  if (sources == backdrop_->sources) return;
  backdrop_->sources = sources;
  const uint64_t ticket = ++backdrop_->ticket;
  auto* panel = static_cast<GeneratingPanel*>(generatingPanel_);
  panel->setBackdrop({});
  if (sources.empty()) return;
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, panel, ticket, backdrop = backdrop_] {
    watcher->deleteLater();
    if (backdrop->ticket != ticket) return;
    const QSize size = canvas_->size().isEmpty() ? QSize(640, 360) : canvas_->size();
    panel->setBackdrop(blurredToFill(watcher->result(), size, 24));
  });
  // The first picture obtained; unreadable files are passed over.
  watcher->setFuture(QtConcurrent::run([sources] {
    for (const pp::ReferencePicture& source : sources) {
      if (source.thumbnail) return *source.thumbnail;
      const std::string path = filename::bytesOf(source.path);
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (int64_t(256) << 20)) continue;
      const auto reader = images::open(path);
      if (!reader) continue;
      reader->setAutoTransform(true);
      QImage image = reader->read();
      if (!image.isNull()) return image;
    }
    return QImage();
  }));
}

PreviewContainerView::~PreviewContainerView() = default;

QWidget* PreviewContainerView::makeHeader() {
  auto* header = new QWidget(this);
  header->setFixedHeight(28);
  header->setAutoFillBackground(true);
  QPalette pal = header->palette();
  pal.setColor(QPalette::Window, AppTheme::Background::raised());
  header->setPalette(pal);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(6, 0, 6, 0);
  row->setSpacing(4);
  backButton_ = symbolButton(QStringLiteral("chevron.left"), header, {18, 22});
  backButton_->setToolTip(QStringLiteral("Back"));
  forwardButton_ = symbolButton(QStringLiteral("chevron.right"), header, {18, 22});
  forwardButton_->setToolTip(QStringLiteral("Forward"));
  connect(backButton_, &QToolButton::clicked, this, [this] {
    if (editor_) editor_->stepPreviewHistory(-1);
  });
  connect(forwardButton_, &QToolButton::clicked, this, [this] {
    if (editor_) editor_->stepPreviewHistory(1);
  });
  auto* history = new QHBoxLayout;
  history->setSpacing(0);
  history->addWidget(backButton_);
  history->addWidget(forwardButton_);
  row->addLayout(history);
  tabs_ = new TabStrip(header);
  row->addWidget(tabs_, 1);
  overflowButton_ = symbolButton(QStringLiteral("ellipsis"), header, {22, 22});
  overflowButton_->setToolTip(QString::fromUtf8("Більше"));
  overflowButton_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(overflowButton_);
  QAction* closeAll = menu->addAction(QString::fromUtf8("Закрити всі вкладки"));
  connect(closeAll, &QAction::triggered, this, [this] {
    if (editor_) editor_->closeAllPreviewTabs();
  });
  connect(menu, &QMenu::aboutToShow, this,
          [this, closeAll] { closeAll->setEnabled(editor_ && editor_->previewTabs().size() >= 2); });
  overflowButton_->setMenu(menu);
  row->addWidget(overflowButton_);
  return header;
}

void PreviewContainerView::scheduleTabsRefresh() {
  if (tabsRefreshPending_) return;
  tabsRefreshPending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    tabsRefreshPending_ = false;
    refreshTabs();
  }, Qt::QueuedConnection);
}

void PreviewContainerView::refreshTabs() {
  if (!editor_) return;
  EditorViewModel& e = *editor_;
  backButton_->setEnabled(e.previewTabHistoryIndex() > 0);
  forwardButton_->setEnabled(e.previewTabHistoryIndex() < int64_t(e.previewTabHistory().size()) - 1);
  // An edit changes none of this mostly: new tab views would repaint the bar.
  std::vector<std::string> shown;
  for (const PreviewTab& tab : e.previewTabs())
    shown.push_back(tab.id() + '\n' + (tab.isMedia() ? tab.name : e.activeTimeline().name) + '\n' +
                    (tab.id() == e.activePreviewTabId() ? "1" : "0") + (tab.isMedia() ? "m" : "t") +
                    std::to_string(int(tab.type)));
  if (shown == tabsShown_) return;
  tabsShown_ = std::move(shown);
  std::vector<TabStrip::Tab> tabs;
  for (const PreviewTab& tab : e.previewTabs()) {
    const bool active = tab.id() == e.activePreviewTabId();
    auto* item = new QWidget;
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(4, 0, 4, 4);
    row->setSpacing(4);
    const QString title = tab.isMedia() ? q(tab.name) : q(e.activeTimeline().name);
    auto* text = makeLabel(title, 10, active ? AppTheme::Text::primary() : AppTheme::Text::secondary(), item, active);
    row->addWidget(text);
    if (tab.isMedia()) {
      const std::string id = tab.id();
      row->addWidget(new TabCloseButton([this, id] {
        if (editor_) editor_->closePreviewTab(id);
      }));
    }
    const QColor underline = !tab.isMedia() ? AppTheme::Accent::primary()
                             : tab.type == ClipType::audio ? AppTheme::TrackColor::audio()
                             : tab.type == ClipType::image ? AppTheme::TrackColor::image()
                             : tab.type == ClipType::text ? AppTheme::TrackColor::text()
                             : tab.type == ClipType::lottie ? AppTheme::TrackColor::lottie()
                             : tab.type == ClipType::sequence ? AppTheme::TrackColor::sequence()
                                                              : AppTheme::TrackColor::video();
    item->setProperty("underline", active ? underline : QColor(Qt::transparent));
    item->setProperty("tabId", q(tab.id()));
    item->installEventFilter(this);
    tabs.push_back({q(tab.id()), item});
  }
  tabs_->setTabs(std::move(tabs));
  tabs_->setActiveId(q(e.activePreviewTabId()));
}

bool PreviewContainerView::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (w && w->property("tabId").isValid()) {
    if (event->type() == QEvent::MouseButtonPress && editor_) {
      editor_->selectPreviewTab(w->property("tabId").toString().toStdString());
      return true;
    }
    if (event->type() == QEvent::Paint) {
      QPainter p(w);
      p.fillRect(QRectF(0, w->height() - 1.5, w->width(), 1.5), w->property("underline").value<QColor>());
    }
  }
  if (watched == canvas_ && editor_) {
    if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
      pp::zoomAbout(*editor_, pp::wheelZoomDelta(wheel->pixelDelta().y(), wheel->angleDelta().y()),
                    wheel->position(), QSizeF(canvas_->size()));
      return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
      if (pp::activeTab(*editor_).isMedia()) return true;
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (std::optional<std::string> id = pp::clipIdAt(mouse->position(), QSizeF(canvas_->size()), *editor_))
        editor_->setSelectedClipIds(editor_->expandToLinkGroup({*id}));
      return true;
    }
  }
  if (watched == region_ && event->type() == QEvent::Resize) layoutCanvas();
  if (watched == transportRow_ && event->type() == QEvent::Resize) fitTransportRow();
  return QWidget::eventFilter(watched, event);
}

QWidget* PreviewContainerView::makeCanvasRegion() {
  region_ = new QWidget(this);
  region_->installEventFilter(this);
  canvas_ = new QWidget(region_);
  canvas_->setObjectName(QStringLiteral("PreviewCanvas"));
  canvas_->installEventFilter(this);
  stack_ = new QStackedLayout(canvas_);
  stack_->setStackingMode(QStackedLayout::StackAll);
  stack_->setContentsMargins(0, 0, 0, 0);

  previewView_ = new PreviewView(*editor_, canvas_);
  stack_->addWidget(previewView_);

  imageLayer_ = new QLabel(canvas_);
  imageLayer_->setAlignment(Qt::AlignCenter);
  imageLayer_->setStyleSheet(QStringLiteral("background: black"));
  stack_->addWidget(imageLayer_);

  failedPanel_ = new DimmedPanel(canvas_);
  {
    auto* col = new QVBoxLayout(failedPanel_);
    col->setAlignment(Qt::AlignCenter);
    col->setSpacing(10);
    auto* icon = new QLabel(failedPanel_);
    icon->setPixmap(symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), QColor(255, 59, 48, 204), 36)
                        .pixmap(36, 36));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto* title = makeLabel(QString::fromUtf8("Генерація не вдалася"), 15, AppTheme::Text::primary(), failedPanel_, true);
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    failedMessage_ = makeLabel({}, 13, AppTheme::Text::secondary(), failedPanel_);
    failedMessage_->setWordWrap(true);
    failedMessage_->setAlignment(Qt::AlignCenter);
    failedMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failedMessage_->setMaximumWidth(520);
    col->addWidget(failedMessage_);
    // Only while the result's address is known (a failed download).
    auto* retry = new QToolButton(failedPanel_);
    retry->setObjectName(QStringLiteral("RetryDownload"));
    retry->setText(QString::fromUtf8("Повторити завантаження"));
    retry->setIcon(symbols::icon(QStringLiteral("arrow.clockwise"), AppTheme::Text::primary(), 11));
    retry->setIconSize(QSize(11, 11));
    retry->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QFont f = retry->font();
    f.setPointSizeF(11);
    f.setWeight(QFont::Medium);
    retry->setFont(f);
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: rgba(255,255,255,26); "
                                        "border: 0.5px solid rgba(255,255,255,38); border-radius: 13px; "
                                        "padding: 6px 10px; }")
                             .arg(AppTheme::Text::primary().name()));
    connect(retry, &QToolButton::clicked, this, [this] {
      if (!editor_) return;
      if (MediaAssetRef media = pp::activeMediaAsset(*editor_); media && media->pendingDownloadURL())
        editor_->generationService().retryDownload(media, *editor_);
    });
    retryDownloadButton_ = retry;
    col->addWidget(retry, 0, Qt::AlignHCenter);
  }
  stack_->addWidget(failedPanel_);

  generatingPanel_ = new GeneratingPanel(canvas_);
  {
    auto* col = new QVBoxLayout(generatingPanel_);
    col->setAlignment(Qt::AlignCenter);
    generatingHost_ = new QWidget(generatingPanel_);
    new QVBoxLayout(generatingHost_);
    col->addWidget(generatingHost_);
  }
  stack_->addWidget(generatingPanel_);

  offlinePanel_ = new DimmedPanel(canvas_);
  offlinePanel_->setObjectName(QStringLiteral("OfflinePanel"));
  {
    auto* col = new QVBoxLayout(offlinePanel_);
    col->setAlignment(Qt::AlignCenter);
    col->setSpacing(10);
    col->setContentsMargins(20, 20, 20, 20);
    auto* icon = new QLabel(offlinePanel_);
    icon->setPixmap(
        symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), AppTheme::Status::error(), 36).pixmap(36, 36));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    offlineTitle_ = makeLabel({}, 15, AppTheme::Text::primary(), offlinePanel_, true);
    offlineTitle_->setAlignment(Qt::AlignCenter);
    col->addWidget(offlineTitle_);
    offlineText_ = makeLabel({}, 11, AppTheme::Text::secondary(), offlinePanel_);
    offlineText_->setWordWrap(true);
    offlineText_->setAlignment(Qt::AlignCenter);
    col->addWidget(offlineText_);
    offlinePath_ = makeLabel({}, 11, AppTheme::Text::secondary(), offlinePanel_);
    offlinePath_->setAlignment(Qt::AlignCenter);
    offlinePath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(offlinePath_);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    actions->setAlignment(Qt::AlignCenter);
    auto* relink = new CapsuleButton(QString::fromUtf8("Повторно зв'язати…"),
                                     {CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::regular},
                                     offlinePanel_);
    auto* relinkFolder = new CapsuleButton(QString::fromUtf8("Повторно зв'язати папку…"), {}, offlinePanel_);
    auto* report = new CapsuleButton(QString::fromUtf8("Повідомити про проблему"),
                                     {CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::regular},
                                     offlinePanel_);
    relinkButton_ = relink;
    relinkFolderButton_ = relinkFolder;
    reportButton_ = report;
    connect(relink, &QAbstractButton::clicked, this, [this] {
      if (offlineAssetId_) relinkFile(*offlineAssetId_);
    });
    connect(relinkFolder, &QAbstractButton::clicked, this, &PreviewContainerView::relinkFolder);
    connect(report, &QAbstractButton::clicked, this, [report] {
      AppWindows::shared().showFeedback(report->property("prefill").toString());
    });
    actions->addWidget(relink);
    actions->addWidget(relinkFolder);
    actions->addWidget(report);
    col->addSpacing(4);
    col->addLayout(actions);
  }
  stack_->addWidget(offlinePanel_);

  transformOverlay_ = new TransformOverlayView(*editor_, canvas_);
  stack_->addWidget(transformOverlay_);
  cropOverlay_ = new CropOverlayView(*editor_, canvas_);
  stack_->addWidget(cropOverlay_);
  blurOverlay_ = new BlurRegionOverlayView(*editor_, canvas_);
  stack_->addWidget(blurOverlay_);
  border_ = new CanvasBorder(*editor_, canvas_);
  stack_->addWidget(border_);
  // All layers show at once; the "current" one is raised, so it is the
  // top one, which never takes the pointer.
  stack_->setCurrentWidget(border_);
  for (QWidget* layer : {static_cast<QWidget*>(imageLayer_), failedPanel_, generatingPanel_, offlinePanel_})
    layer->hide();
  return region_;
}

void PreviewContainerView::refreshOverlays() {
  if (!editor_) return;
  const bool crop = editor_->cropEditingActive();
  const bool blur = !crop && editor_->blurEditingActive();
  cropOverlay_->setVisible(crop);
  blurOverlay_->setVisible(blur);
  transformOverlay_->setVisible(!crop && !blur);
  refreshTransport();
}

void PreviewContainerView::toggleBlurEditing() {
  if (!editor_) return;
  const bool on = !editor_->blurEditingActive();
  editor_->setBlurEditingActive(on);
  if (on) editor_->setCropEditingActive(false);
}

void PreviewContainerView::layoutCanvas() {
  if (!editor_ || !region_) return;
  const QSizeF size =
      pp::fittedCanvasSize(pp::canvasAspect(*editor_), QSizeF(region_->size()), editor_->canvasZoom());
  const QSizeF offset = editor_->canvasOffset();
  const QPointF centre(region_->width() * 0.5 + offset.width(), region_->height() * 0.5 + offset.height());
  canvas_->setGeometry(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size).toRect());
  // A move or resize repaints it anyway; the zoom decides whether it draws.
  const bool drawn = editor_->canvasZoom() < 1;
  if (borderShown_ != drawn) border_->update();
  borderShown_ = drawn;
}

QString PreviewContainerView::offlineTitle() const { return offlineTitle_->text(); }

void PreviewContainerView::refreshLayers() {
  if (!editor_) return;
  EditorViewModel& e = *editor_;
  const PreviewTab tab = pp::activeTab(e);
  const MediaAssetRef media = pp::activeMediaAsset(e);

  // Still picture: the thumbnail, else the file read once off the main
  // thread (regular files of bounded size only).
  const bool image = tab.isMedia() && tab.type == ClipType::image;
  imageLayer_->setVisible(image);
  if (image && media) {
    QImage shown = media->thumbnail() ? *media->thumbnail() : QImage();
    if (shown.isNull() && media->url().isLocalFile()) {
      const QString path = media->url().toLocalFile();
      // Read by the file's own bytes: Qt's names miss one that is not UTF-8.
      const std::string bytes = filename::localPath(media->url());
      struct stat info {};
      const bool isFile = ::stat(bytes.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      const QString tag = QString::number(info.st_size) + "-" + QString::number(info.st_mtim.tv_sec) + "." +
                          QString::number(info.st_mtim.tv_nsec);
      if (picture_->path == path && picture_->tag == tag) {
        shown = picture_->image;
      } else if (!picture_->loading && isFile && info.st_size <= (int64_t(256) << 20)) {
        picture_->path = path;
        picture_->tag = tag;
        picture_->image = QImage();
        picture_->loading = true;
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, cache = picture_] {
          cache->image = watcher->result();
          cache->loading = false;
          watcher->deleteLater();
          refreshLayers();
        });
        watcher->setFuture(QtConcurrent::run([bytes] {
          const auto reader = images::open(bytes);
          if (!reader) return QImage();
          reader->setAutoTransform(true);
          return reader->read();
        }));
      }
    }
    imageLayer_->setPixmap(shown.isNull() ? QPixmap()
                                          : QPixmap::fromImage(shown.scaled(canvas_->size(), Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation)));
  }

  const bool failed = media && media->generationStatus().kind() == GenerationStatus::Kind::failed;
  failedPanel_->setVisible(failed);
  if (failed) failedMessage_->setText(q(media->generationStatus().message()));
  retryDownloadButton_->setVisible(failed && media->pendingDownloadURL().has_value());

  const pp::TimelineFrameState state = pp::timelineFrameState(e);
  std::optional<QString> generating;
  if (media && media->isGenerating())
    generating = q(pp::generationStatusLabel(media->generationStatus()));
  else if (state.kind == pp::TimelineFrameState::Kind::generating)
    generating = q(state.label);
  generatingPanel_->setVisible(generating.has_value());
  followReferencePictures(media && media->isGenerating());
  if (generating && *generating != generatingLabel_) {
    generatingLabel_ = *generating;
    QLayout* host = generatingHost_->layout();
    while (QLayoutItem* item = host->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    host->addWidget(new GeneratingOverlay(*generating, GeneratingOverlay::Size::preview, generatingHost_));
  }

  const std::optional<pp::OfflineOverlay> offline = pp::offlineOverlay(e, state);
  offlinePanel_->setVisible(offline.has_value());
  if (offline) {
    offlineAssetId_ = offline->assetId;
    offlineTitle_->setText(offline->isUnprocessable ? QStringLiteral("Couldn't Prepare Media")
                                                    : QStringLiteral("Media Offline"));
    offlineText_->setText(
        offline->isUnprocessable
            ? QStringLiteral("Tremvalo loaded this clip's source file but couldn't prepare it for playback. The file "
                             "may be corrupt or in an unsupported format.")
            : QStringLiteral("Tremvalo couldn't load this clip's source file. It may be missing, on an ejected drive, "
                             "or unreadable."));
    offlinePath_->setVisible(offline->path.has_value());
    if (offline->path)
      offlinePath_->setText(offlinePath_->fontMetrics().elidedText(q(*offline->path), Qt::ElideMiddle, 480));
    relinkButton_->setVisible(!offline->isUnprocessable && offline->assetId.has_value());
    relinkFolderButton_->setVisible(!offline->isUnprocessable);
    reportButton_->setVisible(offline->isUnprocessable);
    reportButton_->setProperty("prefill", q(pp::unprocessablePrefill(offline->path)));
  }
  stackLayers();
  layoutCanvas();
}

void PreviewContainerView::stackLayers() {
  // Bottom to top, whatever the stacked layout raised last. Each raise
  // repaints the layer and the picture under it, so only an order that
  // is off is mended.
  QWidget* const order[] = {imageLayer_,       failedPanel_,  generatingPanel_, offlinePanel_,
                            transformOverlay_, cropOverlay_, blurOverlay_,      border_};
  std::vector<const QWidget*> top;
  for (const QObject* child : canvas_->children())
    if (child->isWidgetType()) top.push_back(static_cast<const QWidget*>(child));
  const size_t n = std::size(order);
  if (top.size() >= n && std::equal(order, order + n, top.end() - ptrdiff_t(n))) return;
  for (QWidget* layer : order) layer->raise();
}

void PreviewContainerView::relinkFile(const std::string& assetId) {
  auto* dialog = new QFileDialog(this, QStringLiteral("Choose the source file for this clip"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [this, assetId](const QString& file) {
    if (editor_ && !file.isEmpty()) editor_->relinkAsset(assetId, QUrl::fromLocalFile(file));
  });
  dialog->open();
}

void PreviewContainerView::relinkFolder() {
  auto* dialog = new QFileDialog(this, QStringLiteral("Choose the folder that holds your media"));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
    if (!editor_ || folder.isEmpty()) return;
    const auto [relinked, total] = editor_->relinkOfflineAssets(QUrl::fromLocalFile(folder));
    editor_->setMediaPanelToast(MediaPanelToast::warning("Relinked " + std::to_string(relinked) + " of " +
                                                         std::to_string(total) + " offline clips."));
  });
  dialog->open();
}

QWidget* PreviewContainerView::makeBottomBars() {
  auto* bars = new QWidget(this);
  auto* col = new QVBoxLayout(bars);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  scrubBar_ = new PreviewScrubBar(*editor_, bars);
  col->addWidget(scrubBar_);

  auto makeZoomButton = [this](QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("CanvasZoom"));
    b->setAutoRaise(true);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setToolTip(QStringLiteral("Canvas Zoom"));
    b->setFixedHeight(24);
    QFont f = b->font();
    f.setPointSizeF(9);
    f.setBold(true);
    b->setFont(f);
    hoverHighlight(b, 6, false);
    auto* menu = new QMenu(b);
    for (const pp::ZoomPreset& preset : pp::zoomPresets()) {
      QAction* a = menu->addAction(QString::fromUtf8(preset.text));
      a->setCheckable(true);
      const double value = preset.value;
      connect(a, &QAction::triggered, this, [this, value] {
        if (!editor_) return;
        editor_->setCanvasOffset(QSizeF(0, 0));
        editor_->setCanvasZoom(value);
      });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
      const auto actions = menu->actions();
      for (int i = 0; i < actions.size(); ++i)
        actions[i]->setChecked(editor_ && std::abs(editor_->canvasZoom() - pp::zoomPresets()[size_t(i)].value) < 0.01);
    });
    b->setMenu(menu);
    return b;
  };

  transportRow_ = new QWidget(bars);
  transportRow_->setFixedHeight(36);
  auto* row = new QHBoxLayout(transportRow_);
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(pp::kTransportRowSpacing);
  transportRow_->installEventFilter(this);
  timecode_ = new PreviewTimecodeText(*editor_, transportRow_);
  // Never squeezed: the other items give way (fitTransportRow).
  timecode_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  connect(timecode_, &PreviewTimecodeText::idealWidthChanged, this, [this] {
    updateGeometry();
    fitTransportRow();
  });
  row->addWidget(timecode_);
  row->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(pp::kTransportButtonSpacing);
  auto seekBy = [this](std::function<int64_t(int64_t frame, int64_t duration)> target) {
    return [this, target] {
      if (!editor_) return;
      const bool media = pp::activeTab(*editor_).isMedia();
      const int64_t frame =
          media ? editor_->playheadState().sourceFrame() : editor_->playheadState().timelineFrame();
      const int64_t to = target(frame, editor_->activePreviewDurationFrames());
      if (media)
        editor_->seekSourceToFrame(to, PreviewSeekMode::exact);
      else
        editor_->seekToFrame(to, PreviewSeekMode::exact);
    };
  };
  const std::pair<QString, std::function<void()>> transport[] = {
      {QStringLiteral("backward.end.fill"), seekBy([](int64_t, int64_t) { return 0; })},
      {QStringLiteral("backward.frame.fill"), seekBy([](int64_t f, int64_t) { return f - 1; })},
      {QStringLiteral("play.fill"),
       [this] {
         if (!editor_) return;
         if (!pp::activeTab(*editor_).isMedia())
           editor_->togglePlayback();
         else if (const std::shared_ptr<VideoEngine>& engine = editor_->videoEngine())
           engine->togglePlayback();
       }},
      {QStringLiteral("forward.frame.fill"), seekBy([](int64_t f, int64_t) { return f + 1; })},
      {QStringLiteral("forward.end.fill"), seekBy([](int64_t, int64_t d) { return d; })},
  };
  for (size_t i = 0; i < std::size(transport); ++i) {
    const auto& [symbol, action] = transport[i];
    QToolButton* b = symbolButton(symbol, transportRow_, {pp::kTransportButtonWidth, 28});
    connect(b, &QToolButton::clicked, this, action);
    buttons->addWidget(b);
    transportButtons_[i] = b;
    if (symbol == QStringLiteral("play.fill")) playButton_ = b;
  }
  row->addLayout(buttons);
  row->addStretch(1);
  bakeIndicator_ = makeLabel({}, 10, AppTheme::Text::secondary(), transportRow_);
  bakeIndicator_->setToolTip(QString::fromUtf8(
      "Аудіо очищується у фоні. Дочекайтесь завершення — тоді експорт не витрачатиме час на шумозаглушення."));
  row->addWidget(bakeIndicator_);
  loudness_ = new OutputLoudnessControl(*editor_, transportRow_);
  connect(loudness_, &OutputLoudnessControl::idealWidthChanged, this, &PreviewContainerView::fitTransportRow);
  row->addWidget(loudness_);
  blurRegionsButton_ = symbolButton(QStringLiteral("eye.slash"), transportRow_, {24, 24});
  connect(blurRegionsButton_, &QToolButton::clicked, this, &PreviewContainerView::toggleBlurEditing);
  row->addWidget(blurRegionsButton_);
  captureFrameButton_ = symbolButton(QStringLiteral("camera"), transportRow_, {24, 24});
  captureFrameButton_->setObjectName(QStringLiteral("captureFrameButton"));
  captureFrameButton_->setIcon(symbols::icon(QStringLiteral("camera"), AppTheme::Text::secondary(), 11));
  captureFrameButton_->setToolTip(QString::fromUtf8("Кадр у медіатеку"));
  connect(captureFrameButton_, &QToolButton::clicked, this, [this] {
    if (editor_) editor_->captureCurrentFrameToMedia();
  });
  row->addWidget(captureFrameButton_);
  tourAnchor(captureFrameButton_, *editor_, TourAnchorID::screenshotButton);
  zoomButton_ = makeZoomButton(transportRow_);
  row->addWidget(zoomButton_);
  col->addWidget(transportRow_);

  imageBar_ = new QWidget(bars);
  imageBar_->setFixedHeight(36);
  auto* imageRow = new QHBoxLayout(imageBar_);
  imageRow->setContentsMargins(14, 0, 14, 0);
  imageRow->addStretch(1);
  imageZoomButton_ = makeZoomButton(imageBar_);
  imageRow->addWidget(imageZoomButton_);
  col->addWidget(imageBar_);
  return bars;
}

void PreviewContainerView::refreshTransport() {
  if (!editor_) return;
  const PreviewTab tab = pp::activeTab(*editor_);
  const bool image = tab.isMedia() && tab.type == ClipType::image;
  scrubBar_->setVisible(!image);
  transportRow_->setVisible(!image);
  imageBar_->setVisible(image);
  transportWanted_.loudness = !tab.isMedia();
  // A new icon repaints and lays out the button even when it is the same.
  const QString play = editor_->isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
  if (playButton_->objectName() != play) {
    playButton_->setIcon(symbols::icon(play, AppTheme::Text::secondary(), 14));
    playButton_->setObjectName(play);
  }
  // The blur-regions button: on the timeline only; usable while one clip
  // can be blurred, and always to end blur editing.
  const bool blurring = editor_->blurEditingActive();
  const bool single = pp::singleFrameClip(*editor_, false).has_value();
  transportWanted_.blur = !tab.isMedia();
  // The frame capture: the timeline's picture, or a video's own frame.
  transportWanted_.capture = !tab.isMedia() || tab.type == ClipType::video;
  blurRegionsButton_->setEnabled(single || blurring);
  auto* faded = qobject_cast<QGraphicsOpacityEffect*>(blurRegionsButton_->graphicsEffect());
  if (!faded) {
    faded = new QGraphicsOpacityEffect(blurRegionsButton_);
    blurRegionsButton_->setGraphicsEffect(faded);
  }
  faded->setOpacity(single || blurring ? 1.0 : 0.4);
  if (blurIconActive_ != blurring)
    blurRegionsButton_->setIcon(symbols::icon(QStringLiteral("eye.slash"),
                                              blurring ? AppTheme::Accent::primary() : AppTheme::Text::secondary(), 11));
  blurIconActive_ = blurring;
  blurRegionsButton_->setToolTip(!single    ? QString::fromUtf8("Розмиття зон: виберіть один відеокліп")
                                 : blurring ? QString::fromUtf8("Завершити редагування зон розмиття")
                                            : QString::fromUtf8("Розмиття зон: накресліть область на превʼю"));
  const QString badge = q(pp::zoomBadgeLabel(editor_->canvasZoom()));
  zoomButton_->setText(badge);
  imageZoomButton_->setText(badge);
  const auto& fractions = DenoiseProgressStore::shared().fractions();
  transportWanted_.bake = !fractions.empty();
  if (!fractions.empty()) bakeIndicator_->setText(q(pp::bakeIndicatorText(DenoiseProgressStore::shared().overall())));
  fitTransportRow();
}

QSize PreviewContainerView::minimumSizeHint() const {
  QSize size = QWidget::minimumSizeHint();
  if (!timecode_ || !loudness_) return size;
  pp::TransportRowItems items;
  items.timecode = timecode_->sizeHint().width();
  items.loudnessCompact = loudness_->idealWidth(true);
  const QMargins insets = transportRow_->layout()->contentsMargins();
  size.setWidth(std::max(size.width(), pp::transportRowMinimumWidth(items) + insets.left() + insets.right()));
  return size;
}

void PreviewContainerView::fitTransportRow() {
  if (!editor_ || !zoomButton_) return;
  pp::TransportRowItems items;
  items.timecode = timecode_->sizeHint().width();
  if (transportWanted_.bake) items.bake = bakeIndicator_->sizeHint().width();
  if (transportWanted_.loudness) {
    items.loudnessFull = loudness_->idealWidth(false);
    items.loudnessCompact = loudness_->idealWidth(true);
  }
  if (transportWanted_.blur) items.blur = blurRegionsButton_->width();
  if (transportWanted_.capture) items.capture = captureFrameButton_->width();
  items.zoom = zoomButton_->sizeHint().width();
  const QMargins insets = transportRow_->layout()->contentsMargins();
  const pp::TransportRowFit fit =
      pp::fitTransportRow(transportRow_->width() - insets.left() - insets.right(), items);
  for (int i = 0; i < 5; ++i) {
    const int fromMiddle = std::abs(i - 2);
    transportButtons_[i]->setVisible(fit.transportButtons >= 2 * fromMiddle + 1);
  }
  bakeIndicator_->setVisible(fit.bake);
  loudness_->setCompact(fit.loudnessCompact);
  loudness_->setVisible(fit.loudness);
  blurRegionsButton_->setVisible(fit.blur);
  captureFrameButton_->setVisible(fit.capture);
  zoomButton_->setVisible(fit.zoom);
}

}  // namespace tremvalo
