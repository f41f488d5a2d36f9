/*
 * Draws visual and spoken search hits as cards and rows in one custom-painted widget and turns
 * mouse input on them into previews, drags or section toggles. The hits, the collapsed titles and
 * the width feed layoutFor, and its result is kept in entries_, which painting, hit testing and
 * drags read. Each entry holds only an index into visual_ or spoken_, so entries_ has to be
 * rebuilt when one of those inputs changes. Painting asks for thumbnails as it goes: a missing
 * video frame is decoded in the background and triggers a repaint once it lands in the cache.
 */
#include "views/media/library/MomentResults.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/media/Thumbnailer.h"
#include "session/editor/EditorViewModel.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

constexpr int kCardWidth = 112;
// The 63 is kCardWidth * 9 / 16, the picture height paintEvent works out again. The 30 below it
// must hold the name (13 px) and the span (12 px) that paintEvent places under the picture.
constexpr int kCardHeight = 63 + 30;  // 16:9 picture, name, span
constexpr int kSpokenHeight = 70;
constexpr int kHeaderHeight = 24;

QFont sizedFont(int px, bool semibold = false) {
  QFont f;
  f.setPixelSize(px);
  if (semibold) f.setWeight(QFont::DemiBold);
  return f;
}

// Linear search by id. The pointer is borrowed from the session's list, and null means the session
// is gone or the id is not in the library, which callers have to handle since hits can outlive
// their assets.
const MediaAsset* itemOf(const EditorViewModel* session, const std::string& id) {
  if (!session) return nullptr;
  for (const auto& a : session->mediaAssets())
    if (a && a->id() == id) return a.get();
  return nullptr;
}

// std::to_string writes six decimals, so 1.5 gives "<id>@1.500000", and times that agree to that
// precision share one cached frame.
std::string thumbKey(const std::string& id, double t) { return id + "@" + std::to_string(t); }

}  // namespace

// Rounding comes before the split into units, so 59.6 s reads "1:00" rather than "0:60", and
// 3599.5 s already takes the form with hours.
QString MomentText::timecode(double seconds) {
  const int64_t s = static_cast<int64_t>(std::llround(seconds));
  if (s < 3600) return QString::asprintf("%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return QString::asprintf("%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>((s % 3600) / 60),
                           static_cast<int>(s % 60));
}

QString MomentText::visualDrag(const SearchHit& hit, bool isImage) {
  QString text = QStringLiteral("tremvalo-asset://") + QString::fromStdString(hit.assetID);
  // The span is kept at least 0.1 s long: a shot that starts and ends at 2 s gives "#2.000-2.100".
  if (!isImage) text += QString::asprintf("#%.3f-%.3f", hit.shotStart, std::max(hit.shotEnd, hit.shotStart + 0.1));
  return text;
}

QString MomentText::spokenDrag(const TranscriptSearch::Hit& hit) {
  return QStringLiteral("tremvalo-asset://") + QString::fromStdString(hit.assetID) +
         QString::asprintf("#%.3f-%.3f", hit.start, std::max(hit.end, hit.start + 0.1));
}

MomentResults::MomentResults(EditorViewModel& session, QWidget* parent) : QWidget(parent), session_(&session) {
  setObjectName(QStringLiteral("MomentResults"));
  // The vertical policy is fixed because the widget sets its own height from the layout through
  // setFixedHeight.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMouseTracking(false);
}

// The hits must be stored before layoutFor runs, as it reads them. Thumbnails stay cached, so a
// hit that returns with the same asset and time needs no new decode.
void MomentResults::setHits(std::vector<SearchHit> visual, std::vector<TranscriptSearch::Hit> spoken) {
  visual_ = std::move(visual);
  spoken_ = std::move(spoken);
  entries_ = layoutFor(width());
  setFixedHeight(heightForWidth(width()));
  setVisible(!visual_.empty() || !spoken_.empty());
  update();
}

void MomentResults::toggleSection(const QString& title) {
  // erase returns 0 when the section was open, and only then is the title inserted. The titles
  // double as keys, so they must match the literals in layoutFor, paintEvent and
  // mouseReleaseEvent.
  if (!collapsed_.erase(title)) collapsed_.insert(title);
  entries_ = layoutFor(width());
  setFixedHeight(heightForWidth(width()));
  update();
}

// Depends only on the width, the hits and the collapsed titles. Both entries_ and heightForWidth
// come from it, which keeps the painted content and the widget's height in step.
std::vector<MomentResults::Entry> MomentResults::layoutFor(int width) const {
  std::vector<Entry> out;
  int y = 6;
  const int usable = std::max(width - 20, kCardWidth);
  // One gap is added to the width because n cards need only n - 1 gaps. A width of 370 leaves 350
  // usable, and 356 / 118 gives 3 columns, which take up 348.
  const int columns = std::max(1, (usable + 6) / (kCardWidth + 6));
  if (!visual_.empty()) {
    // The header is added even when the section is collapsed, otherwise there would be nothing to
    // click to open it again.
    out.push_back({Entry::Kind::header, 0, QRect(0, y, width, kHeaderHeight)});
    y += kHeaderHeight;
    if (!collapsed_.count(QStringLiteral("Moments"))) {
      for (size_t i = 0; i < visual_.size(); ++i) {
        const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
        out.push_back({Entry::Kind::moment, static_cast<int>(i),
                       QRect(10 + col * (kCardWidth + 6), y + row * (kCardHeight + 10), kCardWidth, kCardHeight)});
      }
      // Rounds up so a partly filled last row counts: 7 hits in 3 columns make 9 / 3 = 3 rows.
      const int rows = (static_cast<int>(visual_.size()) + columns - 1) / columns;
      y += rows * (kCardHeight + 10) + 10;
    }
  }
  if (!spoken_.empty()) {
    out.push_back({Entry::Kind::header, 1, QRect(0, y, width, kHeaderHeight)});
    y += kHeaderHeight;
    if (!collapsed_.count(QStringLiteral("Spoken"))) {
      for (size_t i = 0; i < spoken_.size(); ++i) {
        out.push_back({Entry::Kind::spoken, static_cast<int>(i), QRect(10, y, std::max(width - 20, 10), kSpokenHeight)});
        y += kSpokenHeight + 6;
      }
      y += 6;
    }
  }
  return out;
}

int MomentResults::heightForWidth(int width) const {
  const auto entries = layoutFor(width);
  int bottom = 0;
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. A single collapsed header
  // spans 6 to 29, giving 30 and a total height of 36. Without entries the height is 0.
  for (const auto& e : entries) bottom = std::max(bottom, e.rect.bottom() + 1);
  return entries.empty() ? 0 : bottom + 6;
}

QSize MomentResults::sizeHint() const { return {240, heightForWidth(std::max(width(), 240))}; }

void MomentResults::resizeEvent(QResizeEvent*) {
  entries_ = layoutFor(width());
  const int h = heightForWidth(width());
  // The height follows from the width alone, so the resize event caused by this call finds the
  // heights equal and the chain ends.
  if (h != height()) setFixedHeight(h);
}

std::vector<QRect> MomentResults::itemRects() const {
  std::vector<QRect> out;
  for (const auto& e : entries_)
    if (e.kind != Entry::Kind::header) out.push_back(e.rect);
  return out;
}

// Returns a borrowed image, or null when there is none to show yet. For a video the first call
// starts a decode and a later repaint picks up the result. A decode that yields nothing is cached
// as a null image, so it is not repeated, and callers must test isNull() too.
const QImage* MomentResults::thumbnail(const std::string& assetID, double time) {
  const std::string key = thumbKey(assetID, time);
  if (auto it = thumbnails_.find(key); it != thumbnails_.end()) return &it->second;
  const MediaAsset* item = itemOf(session_, assetID);
  // A key in pending_ already has a job running; without this check each repaint during the decode
  // would start another.
  if (!item || pending_.count(key)) return nullptr;
  if (item->type() == ClipType::image) {
    // A still image uses the asset's own thumbnail, whatever the time, and never enters
    // thumbnails_.
    if (item->thumbnail()) return &*item->thumbnail();
    return nullptr;
  }
  if (item->type() != ClipType::video) return nullptr;
  pending_.insert(key);
  const std::string path = filename::localPath(item->url());
  QPointer<MomentResults> self(this);
  // The job captures the path and time by value, so the worker thread touches neither the asset
  // nor this widget. The result is stored in the continuation.
  auto job = async::runDetached([path, time] {
    QImage found;
    (void)Thumbnailer::videoFrames(
        path, {time}, [&](double, double, QImage image) { found = std::move(image); return false; }, QSize(240, 240), 1.0);
    return found;
  });
  job.then(this, [self, key](QImage image) {
    if (!self) return;
    self->pending_.erase(key);
    self->thumbnails_[key] = std::move(image);
    self->update();
  });
  return nullptr;
}

void MomentResults::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Fits the image inside a rounded black box without cropping: a square image in 112x63 becomes
  // 63x63 with black on both sides. A missing image leaves the box black. The save and restore
  // keep the clip from cutting off the text drawn afterwards.
  const auto picture = [&](QRect box, const QImage* image) {
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    p.save();
    p.setClipPath(clip);
    p.fillRect(box, Qt::black);
    if (image && !image->isNull()) {
      const QSize fit = image->size().scaled(box.size(), Qt::KeepAspectRatio);
      p.drawImage(QRect(box.center() - QPoint(fit.width() / 2, fit.height() / 2), fit), *image);
    }
    p.restore();
  };
  for (const auto& e : entries_) {
    if (e.kind == Entry::Kind::header) {
      const bool moments = e.index == 0;
      const QString title = moments ? QStringLiteral("Moments") : QStringLiteral("Spoken");
      const bool collapsed = collapsed_.count(title) > 0;
      int x = 12;
      const int cy = e.rect.center().y();
      p.drawPixmap(x, cy - 5,
                   symbols::icon(collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down"),
                                 AppTheme::Text::secondary(), 9).pixmap(9, 9));
      x += 13;
      p.drawPixmap(x, cy - 5, symbols::icon(moments ? QStringLiteral("sparkle.magnifyingglass") : QStringLiteral("waveform"),
                                            AppTheme::Text::secondary(), 10).pixmap(10, 10));
      x += 14;
      p.setFont(sizedFont(10, true));
      p.setPen(AppTheme::Text::secondary());
      p.drawText(QRect(x, e.rect.top(), 200, e.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
      // Measured with the same font the title was drawn in, so the count starts 4 px after it.
      x += QFontMetrics(sizedFont(10, true)).horizontalAdvance(title) + 4;
      p.setFont(sizedFont(10));
      p.setPen(AppTheme::Text::tertiary());
      p.drawText(QRect(x, e.rect.top(), 100, e.rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                 QString::number(moments ? visual_.size() : spoken_.size()));
      continue;
    }
    if (e.kind == Entry::Kind::moment) {
      const SearchHit& hit = visual_[static_cast<size_t>(e.index)];
      const MediaAsset* item = itemOf(session_, hit.assetID);
      const QRect box(e.rect.left(), e.rect.top(), e.rect.width(), e.rect.width() * 9 / 16);
      picture(box, thumbnail(hit.assetID, hit.time));
      p.setFont(sizedFont(10));
      p.setPen(AppTheme::Text::secondary());
      const QString name = item ? QString::fromStdString(item->name()) : QString();
      p.drawText(QRect(e.rect.left(), box.bottom() + 3, e.rect.width(), 13), Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetrics(sizedFont(10)).elidedText(name, Qt::ElideRight, e.rect.width()));
      // Only a known image hides the span; a hit whose asset is not found still shows its times,
      // with an empty name.
      if (!item || item->type() != ClipType::image) {
        p.setFont(sizedFont(9));
        p.setPen(AppTheme::Text::tertiary());
        p.drawText(QRect(e.rect.left(), box.bottom() + 17, e.rect.width(), 12), Qt::AlignLeft | Qt::AlignVCenter,
                   MomentText::timecode(hit.shotStart) + QChar(0x2013) +
                       MomentText::timecode(std::max(hit.shotEnd, hit.shotStart + 0.1)));
      }
      continue;
    }
    const TranscriptSearch::Hit& hit = spoken_[static_cast<size_t>(e.index)];
    const MediaAsset* item = itemOf(session_, hit.assetID);
    const QRect box(e.rect.left(), e.rect.top(), kCardWidth, kCardWidth * 9 / 16);
    picture(box, thumbnail(hit.assetID, hit.start));
    // The 14 px taken off the height reserve the bottom line for the name and time, so long
    // transcript text is cut before reaching it.
    const QRect text(box.right() + 7, e.rect.top(), e.rect.width() - box.width() - 7, e.rect.height() - 14);
    p.setFont(sizedFont(10));
    p.setPen(AppTheme::Text::primary());
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(hit.text));
    p.setFont(sizedFont(9));
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(QRect(text.left(), e.rect.bottom() - 12, text.width(), 12), Qt::AlignLeft | Qt::AlignVCenter,
               (item ? QString::fromStdString(item->name()) : QString()) + QStringLiteral(" \u00B7 ") +
                   MomentText::timecode(hit.start));
  }
}

std::optional<size_t> MomentResults::entryAt(QPoint pos) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].rect.contains(pos)) return i;
  return std::nullopt;
}

// Only records where the press landed. Whether it becomes a drag or a click is decided by the
// later move or release.
void MomentResults::mousePressEvent(QMouseEvent* e) {
  pressAt_ = e->position().toPoint();
  pressed_ = entryAt(*pressAt_);
}

void MomentResults::mouseMoveEvent(QMouseEvent* e) {
  if (!pressAt_ || !pressed_ || !(e->buttons() & Qt::LeftButton)) return;
  if ((e->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
  // The entry is copied and the press state cleared before drag->exec, which runs its own event
  // loop. This also means the release that follows cannot count as a click, and that dragging a
  // header simply cancels its toggle.
  const Entry entry = entries_[*pressed_];
  pressAt_.reset();
  pressed_.reset();
  if (entry.kind == Entry::Kind::header) return;
  auto* mime = new QMimeData;
  QImage preview;
  if (entry.kind == Entry::Kind::moment) {
    const SearchHit& hit = visual_[static_cast<size_t>(entry.index)];
    const MediaAsset* item = itemOf(session_, hit.assetID);
    mime->setText(MomentText::visualDrag(hit, item && item->type() == ClipType::image));
    // The image is copied for the preview. If the frame is not decoded yet, the drag starts at
    // once with a black picture.
    if (const QImage* t = thumbnail(hit.assetID, hit.time)) preview = *t;
  } else {
    const TranscriptSearch::Hit& hit = spoken_[static_cast<size_t>(entry.index)];
    mime->setText(MomentText::spokenDrag(hit));
    if (const QImage* t = thumbnail(hit.assetID, hit.start)) preview = *t;
  }
  auto* drag = new QDrag(this);
  // The drag takes ownership of the mime data.
  drag->setMimeData(mime);
  QPixmap pix(80, 45);
  pix.fill(Qt::black);
  if (!preview.isNull()) {
    QPainter pp(&pix);
    const QSize fit = preview.size().scaled(pix.size(), Qt::KeepAspectRatio);
    pp.drawImage(QRect(QPoint((80 - fit.width()) / 2, (45 - fit.height()) / 2), fit), preview);
  }
  drag->setPixmap(pix);
  drag->exec(Qt::CopyAction);
}

void MomentResults::mouseReleaseEvent(QMouseEvent* e) {
  // A click counts only when released over the entry that was pressed. After a drag pressed_ is
  // empty, so the release ends here.
  if (!pressed_ || entryAt(e->position().toPoint()) != pressed_) {
    pressed_.reset();
    return;
  }
  const Entry entry = entries_[*pressed_];
  pressed_.reset();
  pressAt_.reset();
  if (entry.kind == Entry::Kind::header) {
    toggleSection(entry.index == 0 ? QStringLiteral("Moments") : QStringLiteral("Spoken"));
  } else if (entry.kind == Entry::Kind::moment) {
    // Copied because previewMoment takes the id by reference and calls into the session; a
    // reference into visual_ would dangle if that led to setHits.
    const SearchHit hit = visual_[static_cast<size_t>(entry.index)];
    previewMoment(hit.assetID, hit.shotStart);
  } else {
    const TranscriptSearch::Hit hit = spoken_[static_cast<size_t>(entry.index)];
    previewMoment(hit.assetID, hit.start);
  }
}

void MomentResults::previewMoment(const std::string& assetID, double seconds) {
  if (!session_) return;
  const MediaAsset* item = itemOf(session_, assetID);
  if (!item) return;
  const int64_t fps = session_->timeline().fps;
  const double frame = seconds * static_cast<double>(fps);
  // Converting NaN or infinity to an integer is undefined, so such a time opens nothing.
  if (!std::isfinite(frame)) return;
  // Truncation picks the frame that contains the moment: 1.99 s at 24 fps is 47.76, so frame 47.
  session_->selectMediaAsset(*item, static_cast<int64_t>(std::trunc(frame)));
}

}  // namespace tremvalo
