#include "views/preview/PreviewView.h"

#include <cmath>

#include <QPainter>

#include "services/preview/PreviewPanelModel.h"
#include "services/preview/PreviewVideoEngine.h"
#include "session/editor/EditorViewModel.h"
#include "views/preview/PreviewViewGL.h"
#include "views/preview/PreviewViewPicture.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

PreviewView::PreviewView(EditorViewModel& editor, QWidget* parent) : QWidget(parent), editor_(&editor) {
  setObjectName(QStringLiteral("PreviewView"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  engine_ = std::make_shared<PreviewVideoEngine>(&editor);
  QPointer<PreviewView> self(this);
  auto shared = shared_;
  auto target = targetSize_;
  // A frame of the item before a replace can still arrive after it: kept
  // only while its item is current, checked under the lock the replace's
  // clearing below takes, so no picture of a removed timeline stays.
  Player* player = &engine_->player();
  if (PreviewViewGL::available()) {
    // The frame goes to the screen as it is; the GPU converts it.
    gl_ = new PreviewViewGL(this);
    gl_->setBackground(AppTheme::Background::surface());
    engine_->player().setVideoOutput(
        [self, shared, player](const VideoFrame& frame) {
          {
            std::lock_guard lock(shared->mutex);
            if (!player->isOutputFrameOfCurrentItem()) return;
            shared->frame = frame;
            shared->picture = QImage();
          }
          QMetaObject::invokeMethod(
              qApp, [self] {
                if (self) self->showNewestFrame();
              },
              Qt::QueuedConnection);
        },
        true);
  } else {
    auto maker = std::make_shared<PreviewPictureMaker>();
    engine_->player().setVideoOutput(
        [self, shared, target, maker, player](const VideoFrame& frame) {
          const int64_t packed = target->load();
          QImage picture = maker->picture(frame, int(packed >> 32), int(packed & 0xffffffff));
          // The same picture again (the frame at the playhead composed
          // anew after an edit that left it as it was) repaints nothing.
          // Only this thread puts pictures in, so the one compared with
          // (a shared copy) is compared unlocked.
          QImage shown;
          {
            std::lock_guard lock(shared->mutex);
            shown = shared->picture;
          }
          if (!picture.isNull() && picture == shown) return;
          {
            std::lock_guard lock(shared->mutex);
            if (!player->isOutputFrameOfCurrentItem()) return;
            shared->picture = std::move(picture);
          }
          QMetaObject::invokeMethod(
              qApp, [self] {
                if (self) self->update();
              },
              Qt::QueuedConnection);
        },
        true);
  }
  // An item with nothing to show (an empty timeline) delivers no frame, so
  // the last one of the item before must go with it.
  connect(engine_.get(), &PreviewVideoEngine::playerItemReplaced, this, [this] {
    const auto item = engine_->player().currentItem();
    if (item && item->composition && item->composition->duration() > MediaTime::zero()) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->picture = QImage();
      shared_->frame = VideoFrame();
    }
    if (gl_) gl_->show(VideoFrame());
    update();
  });
  editor.setVideoEngine(engine_);
  engine_->activateTab(preview_panel::activeTab(editor));
  connect(&editor, &EditorViewModel::isPlayingChanged, this, &PreviewView::followPlayState);
}

PreviewView::~PreviewView() {
  // The window or project is going: silence at once, then let go.
  engine_->player().setVideoOutput(nullptr);
  engine_->teardown();
  engine_->shutdownPlayer();
}

QImage PreviewView::currentPicture() const {
  std::lock_guard lock(shared_->mutex);
  // Drawn by the GPU: the picture is made on the CPU only when asked for.
  if (gl_ && shared_->picture.isNull() && shared_->frame.hasPicture()) {
    const int64_t packed = targetSize_->load();
    shared_->picture = PreviewPictureMaker().picture(shared_->frame, int(packed >> 32), int(packed & 0xffffffff));
  }
  return shared_->picture;
}

void PreviewView::showNewestFrame() {
  VideoFrame frame;
  {
    std::lock_guard lock(shared_->mutex);
    frame = shared_->frame;
  }
  if (gl_) gl_->show(std::move(frame));
}

void PreviewView::followPlayState() {
  if (!editor_) return;
  if (editor_->isPlaying() && !engine_->player().isPlaying())
    engine_->play();
  else if (!editor_->isPlaying() && engine_->player().isPlaying())
    engine_->pause();
}

void PreviewView::resizeEvent(QResizeEvent*) {
  if (gl_) gl_->setGeometry(rect());
  const qreal dpr = devicePixelRatioF();
  const int w = int(width() * dpr), h = int(height() * dpr);
  targetSize_->store((int64_t(w) << 32) | int64_t(h));
  // Composed at the size it is shown at, not the timeline's.
  engine_->setViewSize(w, h);
}

void PreviewView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::Background::surface());
  if (gl_) return;
  const QImage picture = currentPicture();
  if (picture.isNull() || !engine_->player().currentItem()) return;
  // In device pixels: a picture made for this view (its size within a
  // pixel or two of the fit) is drawn as it is, on whole pixels, centred.
  const qreal dpr = devicePixelRatioF();
  const QSizeF view(width() * dpr, height() * dpr);
  QSizeF size = picture.size();
  size.scale(view, Qt::KeepAspectRatio);
  const QSizeF own = picture.size();
  const qreal slack = PreviewPictureMaker::kOwnSizeSlack;
  if (own.width() <= view.width() && own.height() <= view.height() && size.width() - own.width() <= slack &&
      size.height() - own.height() <= slack) {
    const QPointF at(std::floor((view.width() - own.width()) / 2), std::floor((view.height() - own.height()) / 2));
    p.drawImage(QRectF(at / dpr, own / dpr), picture);
    return;
  }
  const QRectF target(QPointF((view.width() - size.width()) / 2, (view.height() - size.height()) / 2) / dpr,
                      size / dpr);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, picture);
}

}  // namespace tremvalo
