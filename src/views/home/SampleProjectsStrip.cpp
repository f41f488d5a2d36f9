#include "views/home/SampleProjectsStrip.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "core/platform/defaults/UserDefaults.h"
#include "services/app/AppState.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

// ---- SampleCard ----

SampleCard::SampleCard(SampleProjectService::Summary sample, QWidget* parent)
    : HomeTile(parent), sample_(std::move(sample)) {
  setFixedSize(kWidth + 2 * static_cast<int>(kInset), kHeight + 2 * static_cast<int>(kInset));
  setToolTip(QString::fromStdString(sample_.title));
}

void SampleCard::setDownload(std::optional<SampleDownload> download) {
  download_ = std::move(download);
  update();
}

namespace {

// Posters are not fetched: the placeholder stands for every one.
void paintPoster(QPainter& p, const QRectF& card) {
  p.fillRect(card, AppTheme::Background::placeholder());
  symbols::paint(p, QStringLiteral("film"), QRectF(card.center().x() - 14, card.center().y() - 14, 28, 28),
                 AppTheme::Text::muted(), 28, AppTheme::FontWeight::light);
}

// The poster softened by about `radius` pixels: drawn small and scaled back
// up smoothly, which is as much blur as a busy card needs.
void paintBlurredPoster(QPainter& p, const QRectF& card, int radius) {
  const QSize small((card.size() / radius).toSize().expandedTo({1, 1}));
  QImage image(small, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter q(&image);
    q.setRenderHint(QPainter::Antialiasing);
    q.scale(1.0 / radius, 1.0 / radius);
    paintPoster(q, QRectF(QPointF(0, 0), card.size()));
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(card, image);
  p.restore();
}

}  // namespace

void SampleCard::paintCard(QPainter& p, const QRectF& card) {
  if (download_) paintBlurredPoster(p, card, kDownloadBlur);
  else paintPoster(p, card);
  paintTileShade(p, card);
  p.setFont(AppTheme::systemFont(12));
  p.setPen(Qt::white);
  p.drawText(card.adjusted(10, 0, -10, -8), Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString(sample_.title));
  if (!download_) return;
  p.fillRect(card, QColor(0, 0, 0, 20));
  if (download_->failed) {
    symbols::paint(p, QStringLiteral("arrow.clockwise"), QRectF(card.center().x() - 7.5, card.center().y() - 16, 15, 15),
                   AppTheme::Text::primary(), 15, AppTheme::FontWeight::semibold);
    p.setFont(AppTheme::systemFont(11, AppTheme::FontWeight::medium));
    p.setPen(AppTheme::Text::primary());
    p.drawText(QRectF(card.left(), card.center().y() + 2, card.width(), 16), Qt::AlignCenter, QStringLiteral("Ще раз"));
    return;
  }
  const QRectF track(14, card.center().y() - 2, card.width() - 28, 4);
  p.fillRect(track, QColor(255, 255, 255, 60));
  p.fillRect(QRectF(track.topLeft(), QSizeF(track.width() * download_->progress, track.height())),
             AppTheme::Accent::primary());
}

// ---- SampleProjectsStrip ----

SampleProjectsStrip::SampleProjectsStrip(QWidget* parent) : QWidget(parent) {
  const QString key = QString::fromLatin1(kExpandedKey);
  expanded_ = UserDefaults::standard().objectForKey(key) ? UserDefaults::standard().boolForKey(key) : true;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 0, 24, 28);
  layout->setSpacing(6);
  header_ = new QToolButton;
  header_->setText(QStringLiteral("Демо-проєкт"));
  header_->setFont(AppTheme::systemFont(13, AppTheme::FontWeight::semibold));
  header_->setAutoRaise(true);
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setLayoutDirection(Qt::RightToLeft);
  connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
  layout->addWidget(header_, 0, Qt::AlignLeft);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(SampleCard::kHeight + 2 * static_cast<int>(HomeTile::kInset));
  row_ = scroll;
  auto* content = new QWidget;
  rowLayout_ = new QHBoxLayout(content);
  rowLayout_->setContentsMargins(0, 0, 0, 0);
  rowLayout_->setSpacing(10);
  rowLayout_->addStretch(1);
  scroll->setWidget(content);
  layout->addWidget(scroll);
  rebuild();
}

void SampleProjectsStrip::setSamples(std::vector<SampleProjectService::Summary> samples) {
  samples_ = std::move(samples);
  rebuild();
}

void SampleProjectsStrip::setExpanded(bool expanded) {
  expanded_ = expanded;
  UserDefaults::standard().setBool(QString::fromLatin1(kExpandedKey), expanded);
  rebuild();
}

void SampleProjectsStrip::rebuild() {
  for (SampleCard* card : cards_) card->deleteLater();
  cards_.clear();
  for (const auto& sample : samples_) {
    auto* card = new SampleCard(sample);
    connect(card, &HomeTile::clicked, this, [this, card] {
      const bool busy = activeDownload_ && activeDownload_->slug == card->sample().slug && !activeDownload_->failed;
      if (!busy) start(card->sample());
    });
    rowLayout_->insertWidget(rowLayout_->count() - 1, card);
    cards_.push_back(card);
  }
  setActiveDownload(activeDownload_);
  header_->setIcon(symbols::icon(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                 AppTheme::Text::secondary(), 10, AppTheme::FontWeight::semibold));
  row_->setVisible(expanded_);
  // An empty list draws nothing at all, header included.
  setVisible(!samples_.empty());
}

void SampleProjectsStrip::setActiveDownload(std::optional<SampleDownload> download) {
  activeDownload_ = std::move(download);
  for (SampleCard* card : cards_)
    card->setDownload(activeDownload_ && activeDownload_->slug == card->sample().slug ? activeDownload_
                                                                                        : std::nullopt);
}

void SampleProjectsStrip::start(const SampleProjectService::Summary& sample) {
  const bool cached = SampleProjectService::shared().cachedURL(sample.slug).has_value();
  if (!cached) setActiveDownload(SampleDownload{sample.slug, 0, false});
  async::startTask([self = QPointer<SampleProjectsStrip>(this), slug = sample.slug, cached]() -> QCoro::Task<> {
    auto opened = co_await AppState::shared().openSample(slug, true, [](double) {});
    if (!self || cached) co_return;
    if (opened) {
      self->setActiveDownload(std::nullopt);
    } else if (self->activeDownload_) {
      SampleDownload failed = *self->activeDownload_;
      failed.failed = true;
      self->setActiveDownload(failed);
    }
  });
}

}  // namespace tremvalo
