/*
 * Lists the members of one multicam group and rebuilds the list only when the group differs from
 * what is shown. refresh() looks the group up by id, compares it with the copy in shown_ and, on a
 * difference, stores the new copy and calls build(). build() discards the old section and makes a
 * new one from that copy. Because shown_ is a copy, the comparison does not rely on the editor's
 * pointer staying valid between calls.
 */
#include "views/inspector/tabs/MulticamTab.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/InspectorSection.h"
#include "views/inspector/InspectorView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

namespace {

// ANGLE, MIC or BOTH on the kind's colour.
class KindBadge : public QLabel {
 public:
  // The name arrives as a string view, which need not end in a null character, so its length is
  // passed along.
  explicit KindBadge(MulticamSource::MemberKind kind) : kind_(kind) {
    const std::string_view raw = toString(kind);
    setText(QString::fromUtf8(raw.data(), int(raw.size())).toUpper());
    setFont(AppTheme::systemFont(9, AppTheme::FontWeight::bold));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0, 204));
    setPalette(palette);
    setContentsMargins(4, 2, 4, 2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor& fill = kind_ == MulticamSource::MemberKind::angle ? AppTheme::TrackColor::video()
                         : kind_ == MulticamSource::MemberKind::mic ? AppTheme::TrackColor::audio()
                                                                     : AppTheme::TrackColor::multicam();
    p.fillPath(paint::roundedRect(QRectF(rect()), 3), fill);
    // The painter must end before QLabel::paintEvent() opens its own, since a widget can have only
    // one active painter. The fill comes first so that the text lands on top of it.
    p.end();
    QLabel::paintEvent(event);
  }

 private:
  MulticamSource::MemberKind kind_;
};

// A symbol button used as a plain icon: hover highlighting is off and no click handler is
// attached, which leaves the tooltip.
SymbolButton* mark(const QString& symbol, const QColor& color, const QString& help) {
  SymbolButton::Look look;
  look.symbolSize = 9;
  look.color = color;
  look.frame = QSize(12, 12);
  look.hoverHighlight = false;
  auto* m = new SymbolButton(symbol, look);
  m->setToolTip(help);
  return m;
}

}  // namespace

MulticamTab::MulticamTab(EditorViewModel& editor, std::string groupId, QWidget* parent)
    : InspectorPane(parent), editor_(editor), groupId_(std::move(groupId)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->addStretch(1);
  refresh();
}

// The plus flag forces a sign for either direction: an offset of -0.5 with confidence 0.9 gives
// "-0.50s · 90%".
QString MulticamTab::syncText(const MulticamSource::SyncMap& sync) {
  return QString::asprintf("%+.2fs \u00B7 %.0f%%", sync.offsetSeconds, sync.confidence * 100);
}

QString MulticamTab::syncTooltip(const MulticamSource::SyncMap& sync) {
  return QString::asprintf("Starts %.2fs into the group's clock; matched the master with %.0f%% confidence.",
                           sync.offsetSeconds, sync.confidence * 100);
}

void MulticamTab::refresh() {
  const MulticamSource* group = editor_.multicamGroup(groupId_);
  // A missing group becomes an empty optional, so its disappearance counts as a change like any
  // other and reaches build().
  std::optional<MulticamSource> now = group ? std::optional(*group) : std::nullopt;
  // Rows are rebuilt only when the group itself changed.
  if (now == shown_ && (content_ || !now)) return;
  shown_ = std::move(now);
  build();
}

void MulticamTab::build() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  // The old section leaves the layout at once but is destroyed later, from the event loop, so code
  // still running in one of its widgets does not lose its object.
  if (content_) {
    column->removeWidget(content_);
    content_->deleteLater();
    content_ = nullptr;
  }
  // Returning only after the removal is what leaves the tab empty once the group is gone.
  if (!shown_) return;
  auto* section = new InspectorSection(shown_->name.empty() ? QStringLiteral("Multicam") : QString::fromStdString(shown_->name), 10);
  for (const MulticamSource::Member& member : shown_->members) {
    auto* row = new QWidget;
    row->setObjectName(QString::fromStdString(member.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(new KindBadge(member.kind));
    line->addWidget(inspectorLabel(QString::fromStdString(member.angleLabel), 11, AppTheme::FontWeight::medium,
                                   AppTheme::Text::primary()));
    if (member.id == shown_->masterMemberId)
      line->addWidget(mark(QStringLiteral("star.fill"), AppTheme::Accent::timecodeColor(),
                           QStringLiteral("Master \u2014 defines the group's clock and transcript.")));
    line->addStretch(1);
    // An offset is shown only for a usable sync; otherwise the warning mark takes its place in the
    // row.
    if (member.sync.isUsable()) {
      QLabel* sync = inspectorLabel(syncText(member.sync), 9, QFont::Normal, AppTheme::Text::tertiary());
      sync->setObjectName(QStringLiteral("sync"));
      sync->setToolTip(syncTooltip(member.sync));
      line->addWidget(sync);
    } else {
      SymbolButton* warning = mark(QStringLiteral("exclamationmark.triangle.fill"), AppTheme::Status::error(),
                                   QStringLiteral("Not synced \u2014 unusable as an angle."));
      warning->setObjectName(QStringLiteral("notSynced"));
      line->addWidget(warning);
    }
    section->content()->addWidget(row);
  }
  content_ = section;
  // Index 0 places the section above the stretch added in the constructor, which keeps the rows at
  // the top.
  column->insertWidget(0, section);
}

}  // namespace tremvalo
