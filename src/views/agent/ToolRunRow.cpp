/*
 * Shows a tool call as a header (spinner or mark, name, chevron) with a panel of arguments and
 * result below it while open. update() compares the new call with the stored one and rebuilds the
 * header, the open panel, both or neither. toggle() turns the chevron and builds or drops the
 * panel. detail_ is set while the row is open and null while it is closed, so each opening builds
 * the panel from the stored call.
 */
#include "views/agent/ToolRunRow.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>
#include <string>

#include "views/agent/RowKit.h"
#include "views/agent/SymbolButton.h"
#include "views/agent/ToolResultImageView.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::agent::panel {

using rowkit::PlainHeader;
using rowkit::RoundedFill;
using rowkit::monospace;
using rowkit::plainLabel;
using rowkit::red;

ToolRunRow::ToolRunRow(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  header_ = new PlainHeader;
  auto* h = new QHBoxLayout(header_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  column_->addWidget(header_, 0, Qt::AlignLeft);
  connect(header_, &QAbstractButton::clicked, this, &ToolRunRow::toggle);
}

ToolRunRow::Status ToolRunRow::status() const {
  if (!result_) return Status::running;
  return result_->isError ? Status::failed : Status::done;
}

void ToolRunRow::update(const std::string& name, const std::string& inputJSON,
                        const std::optional<ToolRunResult>& result) {
  // Only what the header shows counts here: a result with other content but the same error flag
  // leaves it alone. The empty-layout test builds it on the first call, even when the arguments
  // equal the initial members.
  const bool headerChanged = name != name_ || result.has_value() != result_.has_value() ||
                             (result && result_ && result->isError != result_->isError) ||
                             !header_->layout()->count();
  // Both comparisons must come before the members below are overwritten.
  const bool detailChanged = inputJSON != inputJSON_ || result != result_;
  name_ = name;
  inputJSON_ = inputJSON;
  result_ = result;
  if (headerChanged) {
    auto* h = static_cast<QHBoxLayout*>(header_->layout());
    // takeAt() hands over the item, and deleting a layout item does not delete its widget, so each
    // needs its own delete. Deleting at once also keeps toggle() from finding the old chevron by
    // name.
    while (QLayoutItem* item = h->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (!result_) {
      auto* spin = new QProgressBar;
      // An empty range makes the bar a busy indicator without a value.
      spin->setRange(0, 0);
      spin->setTextVisible(false);
      spin->setFixedSize(10, 10);
      spin->setObjectName(QStringLiteral("ToolRunProgress"));
      h->addWidget(spin);
    } else {
      const bool failed = result_->isError;
      auto* mark = new SymbolButton(failed ? QStringLiteral("xmark.circle.fill") : QStringLiteral("checkmark.circle.fill"),
                                    10, QFont::Normal, failed ? withAlpha(red(), 0.8) : AppTheme::Text::tertiary(),
                                    QSize(12, 12));
      mark->setAttribute(Qt::WA_TransparentForMouseEvents);
      mark->setObjectName(QStringLiteral("ToolRunMark"));
      h->addWidget(mark);
    }
    auto* label = plainLabel(QString::fromStdString(name_), monospace(11, QFont::Medium),
                             withAlpha(AppTheme::Text::tertiary(), AppTheme::Text::tertiary().alphaF() * (result_ ? 1 : 0.7)));
    label->setWordWrap(false);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(label);
    auto* chevron = new SymbolButton(QStringLiteral("chevron.right"), 8, QFont::DemiBold, AppTheme::Text::tertiary(),
                                     QSize(10, 10));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setObjectName(QStringLiteral("ToolRunChevron"));
    // The chevron is new, so an open row has to turn it again.
    chevron->setRotation(expanded_ ? 90 : 0);
    h->addWidget(chevron);
    // A layout leaves hidden widgets out of its size, and children added to a visible parent stay
    // hidden until a later event; shown now, they count in the header's size hint.
    for (int i = 0; i < h->count(); ++i) h->itemAt(i)->widget()->show();
    header_->updateGeometry();
  }
  // A closed row needs nothing: toggle() builds the panel from the members stored above.
  if (expanded_ && detailChanged) rebuildDetail();
}

void ToolRunRow::toggle() {
  expanded_ = !expanded_;
  // Before the first update() the header is empty and has no chevron.
  if (auto* chevron = header_->findChild<SymbolButton*>(QStringLiteral("ToolRunChevron")))
    chevron->setRotation(expanded_ ? 90 : 0);
  if (expanded_) {
    rebuildDetail();
  } else if (detail_) {
    // Out of the layout now, so the closed height is measured without it.
    column_->removeWidget(detail_);
    // deleteLater() waits for the event loop; hidden, the panel is not painted until then.
    detail_->hide();
    detail_->deleteLater();
    detail_ = nullptr;
  }
  // Listeners are told last, when the panel is already in or out of the column, so they can
  // measure the row's new height.
  updateGeometry();
  emit expandedChanged();
}

void ToolRunRow::rebuildDetail() {
  // The old panel lives on until the event loop runs; out of the column, it takes no height beside
  // the new one.
  if (detail_) {
    column_->removeWidget(detail_);
    detail_->deleteLater();
  }
  detail_ = new RoundedFill(QColor(255, 255, 255, 10), 10);
  detail_->setObjectName(QStringLiteral("ToolRunDetail"));
  auto* v = new QVBoxLayout(detail_);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(10);
  // Adds a captioned box to the panel and returns the box's layout for the caller to fill;
  // sections appear in the order of the calls.
  auto section = [&](const QString& caption, const QColor& captionColor) {
    auto* box = new QWidget;
    auto* s = new QVBoxLayout(box);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(4);
    s->addWidget(plainLabel(caption, AppTheme::systemFont(9), captionColor));
    v->addWidget(box);
    return s;
  };
  auto text = [](const QString& t) {
    auto* l = plainLabel(t, monospace(10), AppTheme::Text::tertiary());
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  section(QStringLiteral("args"), AppTheme::Text::muted())->addWidget(text(prettyPrinted(inputJSON_)));
  // A running call has no second section; its caption and colour later tell an error from a
  // result.
  if (result_) {
    QVBoxLayout* s = result_->isError ? section(QStringLiteral("error"), withAlpha(red(), 0.8))
                                      : section(QStringLiteral("result"), AppTheme::Text::muted());
    for (const ToolResult::Block& b : result_->content) {
      // Any block that is not text is taken for an image and handed on as Base64.
      if (b.kind == ToolResult::Block::Kind::text)
        s->addWidget(text(QString::fromStdString(b.text)));
      else
        s->addWidget(new ToolResultImageView(b.base64));
    }
  }
  column_->addWidget(detail_);
  // Shown now rather than on the next turn, so the row is measured with it.
  detail_->show();
}

QStringList ToolRunRow::detailTexts() const {
  QStringList out;
  if (!detail_) return out;
  // Two passes: label texts come first, then a placeholder for each image not decoded yet,
  // wherever it stands among the blocks. A closed row gives an empty list.
  for (QLabel* l : detail_->findChildren<QLabel*>()) out << l->text();
  for (ToolResultImageView* i : detail_->findChildren<ToolResultImageView*>())
    if (!i->hasImage()) out << QStringLiteral("(image payload)");
  return out;
}

}  // namespace tremvalo::agent::panel
