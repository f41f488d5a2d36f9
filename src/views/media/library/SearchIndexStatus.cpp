/*
 * Shows the state of the visual search model and its indexing as a single line: a button, a plain
 * note, a progress indicator or nothing. searchIndexStatusOf is a pure mapping from a snapshot of
 * values to that content. refresh takes the snapshot, stores the result in content_ and updates
 * the button, spinner, tooltips and visibility from it. Signals from the model loader, the search
 * coordinator and the session lead back to refresh, while sizeHint and paintEvent only read
 * content_.
 */
#include "views/media/library/SearchIndexStatus.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "services/search/VisualSearchCoordinator.h"
#include "services/search/models/VisualModelLoader.h"
#include "session/editor/EditorViewModel.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

using State = VisualModelLoader::State;

// The two encoder archives of the model, which the first download fetches.
constexpr int64_t kEncoderBytes = 350293481;

// Side of the square that holds the ring or spinner. sizeHint and paintEvent both start the label
// at kRing + 4, so the two must change together.
constexpr int kRing = 12;

QFont labelFont(bool medium) {
  QFont f;
  f.setPixelSize(10);
  if (medium) f.setWeight(QFont::Medium);
  return f;
}

}  // namespace

// The state arrives as an int and is cast back here; a value that matches no case falls through to
// the empty content at the end.
SearchIndexStatusContent searchIndexStatusOf(const SearchIndexStatusInput& in) {
  using Kind = SearchIndexStatusContent::Kind;
  switch (static_cast<State>(in.state)) {
    case State::downloading: {
      const double p = std::clamp(in.downloadProgress, 0.0, 1.0);
      // Rounded down, so 0.999 still reads 99% and 100% appears only when the download is
      // complete. The clamp serves the label; the raw progress is passed on and paintEvent limits
      // it itself.
      return {Kind::indicator, QStringLiteral("Downloading %1%").arg(static_cast<int>(std::floor(p * 100))),
              QStringLiteral("Downloading the on-device model that powers visual search."), {}, in.downloadProgress};
    }
    case State::failed:
      if (!in.enabled) return {};
      return {Kind::button, QStringLiteral("Retry"),
              QStringLiteral("Visual search model download failed. Check your connection and try again."),
              QStringLiteral("exclamationmark.triangle"), std::nullopt};
    case State::preparing:
      // Carries no progress value, which is what makes refresh run the spinner instead of showing
      // a ring.
      return {Kind::indicator, QStringLiteral("Preparing\u2026"), QStringLiteral("Getting the search model ready."), {},
              std::nullopt};
    case State::ready:
      // Also covers the idle case of 0 of 0, where there is nothing to report.
      if (in.batchCompleted >= in.batchTotal) return {};
      return {Kind::indicator,
              QStringLiteral("Indexing %1/%2").arg(std::min(in.batchCompleted + 1, in.batchTotal)).arg(in.batchTotal),
              QStringLiteral("Analyzing media so you can search it."), {}, in.indexingProgress};
    case State::notInstalled:
      if (!in.enabled || !in.hasIndexableAssets) return {};
      // Checked before the button is built, since a click on it would start a download that is not
      // offered. The note gives the reason instead.
      if (!in.downloadOffered)
        return {Kind::note, QStringLiteral("Розумний пошук недоступний"),
                QStringLiteral("Пошук по кадрах у цій збірці недоступний: %1. Пошук по словах із транскрипту працює.")
                    .arg(VisualModelLoader::unavailableReason()),
                {}, std::nullopt};
      return {Kind::button, QStringLiteral("Розумний пошук"),
              QStringLiteral("Downloads a %1 on-device model so you can search media visually.")
                  .arg(QLocale::system().formattedDataSize(kEncoderBytes, 0, QLocale::DataSizeSIFormat)),
              QStringLiteral("sparkle.magnifyingglass"), std::nullopt};
    case State::unknown:
      return {};
  }
  return {};
}

SearchIndexStatusView::SearchIndexStatusView(EditorViewModel& session, QWidget* parent)
    : QWidget(parent), session_(&session) {
  setObjectName(QStringLiteral("SearchIndexStatus"));
  button_ = new QToolButton(this);
  button_->setObjectName(QStringLiteral("SearchIndexStatusButton"));
  button_->setAutoRaise(true);
  button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button_->setFont(labelFont(true));
  button_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; padding: 0; }")
                             .arg(AppTheme::Text::secondary().name(QColor::HexArgb)));
  button_->setIconSize(QSize(10, 10));
  // The same action serves both button contents, the first download and the retry after a failure.
  connect(button_, &QToolButton::clicked, this, [] { VisualModelLoader::shared().download(); });
  spinner_ = new QTimer(this);
  // Twelve steps of 80 ms make one turn in just under a second. The timer is not started here;
  // refresh decides that.
  spinner_->setInterval(80);
  connect(spinner_, &QTimer::timeout, this, [this] {
    spinnerPhase_ = (spinnerPhase_ + 1) % 12;
    update();
  });
  VisualModelLoader& loader = VisualModelLoader::shared();
  connect(&loader, &VisualModelLoader::stateChanged, this, &SearchIndexStatusView::refresh);
  connect(&loader, &VisualModelLoader::enabledChanged, this, &SearchIndexStatusView::refresh);
  // The session may have no coordinator. The batch values then keep their defaults in refresh.
  if (auto* index = VisualSearchCoordinator::of(session))
    connect(index, &VisualSearchCoordinator::progressChanged, this, &SearchIndexStatusView::refresh);
  connect(&session, &EditorViewModel::mediaAssetsChanged, this, &SearchIndexStatusView::refresh);
  // Runs last because it uses the button and the spinner, and it gives the view its first content
  // without waiting for a signal.
  refresh();
}

void SearchIndexStatusView::refresh() {
  if (!session_) return;
  const VisualModelLoader& loader = VisualModelLoader::shared();
  SearchIndexStatusInput in;
  in.state = static_cast<int>(loader.state());
  in.downloadProgress = loader.downloadProgress();
  in.enabled = loader.enabled();
  in.downloadOffered = VisualModelLoader::downloadOffered();
  if (const auto* index = VisualSearchCoordinator::of(*session_)) {
    in.batchCompleted = index->batchCompleted();
    in.batchTotal = index->batchTotal();
    in.indexingProgress = index->indexingProgress();
  }
  for (const auto& a : session_->mediaAssets())
    if (a && (a->type() == ClipType::video || a->type() == ClipType::image)) in.hasIndexableAssets = true;
  content_ = searchIndexStatusOf(in);
  using Kind = SearchIndexStatusContent::Kind;
  button_->setVisible(content_.kind == Kind::button);
  // Only the button shows its label itself; for a note or an indicator paintEvent draws the text.
  if (content_.kind == Kind::button) {
    button_->setText(content_.label);
    button_->setIcon(symbols::icon(content_.symbol, AppTheme::Text::secondary(), 10));
    button_->adjustSize();
  }
  setToolTip(content_.tooltip);
  button_->setToolTip(content_.tooltip);
  // The timer runs only for an indicator without a progress value, so other contents cause no
  // timed repaints.
  if (content_.kind == Kind::indicator && !content_.progress) spinner_->start();
  else spinner_->stop();
  setVisible(content_.kind != Kind::none);
  // sizeHint depends on content_, so the parent layout has to be told to ask for it again.
  updateGeometry();
  update();
}

QSize SearchIndexStatusView::sizeHint() const {
  if (content_.kind == SearchIndexStatusContent::Kind::button) return button_->sizeHint();
  if (content_.kind == SearchIndexStatusContent::Kind::none) return {0, 0};
  const QFontMetrics m(labelFont(false));
  if (content_.kind == SearchIndexStatusContent::Kind::note)
    return {m.horizontalAdvance(content_.label) + 2, std::max(kRing, m.height()) + 4};
  return {kRing + 4 + m.horizontalAdvance(content_.label) + 2, std::max(kRing, m.height()) + 4};
}

void SearchIndexStatusView::paintEvent(QPaintEvent*) {
  if (content_.kind == SearchIndexStatusContent::Kind::note) {
    QPainter p(this);
    p.setFont(labelFont(false));
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, content_.label);
    return;
  }
  if (content_.kind != SearchIndexStatusContent::Kind::indicator) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The inset of 0.75 is half the 1.5 px pen, which keeps the whole stroke inside the kRing
  // square.
  const QRectF ring(0.75, (height() - kRing) / 2.0 + 0.75, kRing - 1.5, kRing - 1.5);
  if (content_.progress) {
    p.setPen(QPen(AppTheme::Border::subtle(), 1.5, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(ring);
    // At least 3% is drawn so the arc is visible from the start. Qt counts angles in sixteenths of
    // a degree, with negative spans running clockwise: 0.25 becomes -1440, a quarter turn.
    const double e = std::max(std::min(*content_.progress, 1.0), 0.03);
    p.setPen(QPen(AppTheme::Text::secondary(), 1.5, Qt::SolidLine, Qt::RoundCap));
    // From the top, clockwise.
    p.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(e * 360 * 16)));
  } else {
    // A small spinner of twelve spokes.
    const QPointF c = ring.center();
    for (int i = 0; i < 12; ++i) {
      QColor col = AppTheme::Text::tertiary();
      // The spoke just behind the phase is opaque and the one at the phase is faintest: at phase
      // 3, spoke 2 gets 1.0 and spoke 3 gets 0.25. Adding 12 keeps the remainder from going
      // negative.
      col.setAlphaF(0.25 + 0.75 * ((i + 12 - spinnerPhase_) % 12) / 11.0);
      p.setPen(QPen(col, 1.2, Qt::SolidLine, Qt::RoundCap));
      // Spokes are 30 degrees apart. With sine for x and negative cosine for y, spoke 0 points up
      // and the numbers run clockwise, so the bright spoke turns that way too.
      const double a = i * M_PI / 6;
      p.drawLine(c + QPointF(std::sin(a) * 2.5, -std::cos(a) * 2.5), c + QPointF(std::sin(a) * 5.5, -std::cos(a) * 5.5));
    }
  }
  p.setFont(labelFont(false));
  p.setPen(AppTheme::Text::tertiary());
  p.drawText(QRectF(kRing + 4, 0, width() - kRing - 4, height()), Qt::AlignVCenter | Qt::AlignLeft, content_.label);
}

}  // namespace tremvalo
