/*
 * Builds a collapsible block: a clickable header of icon, title and chevron above a body label. A
 * new text or a toggle ends in refresh(), which derives both labels, the chevron and the body's
 * visibility from text_ and expanded_, then has the enclosing layouts measured anew. The title and
 * chevron are found again by object name, so the names set in the constructor must match the
 * lookups.
 */
#include "views/agent/ReasoningRow.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "views/agent/PanelRules.h"
#include "views/agent/ProseView.h"
#include "views/agent/RowKit.h"
#include "views/agent/SymbolButton.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::agent::panel {

using rowkit::PlainHeader;
using rowkit::plainLabel;

ReasoningRow::ReasoningRow(QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  header_ = new PlainHeader;
  auto* h = new QHBoxLayout(header_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(4);
  auto* brain = new SymbolButton(QStringLiteral("brain"), 10, QFont::Normal, AppTheme::Text::muted(), QSize(12, 12));
  // The icon, title and chevron let the mouse through, so a click on them lands on the header, the
  // one widget connected to toggle().
  brain->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(brain);
  auto* title = plainLabel({}, AppTheme::systemFont(10), AppTheme::Text::muted());
  title->setWordWrap(false);
  title->setObjectName(QStringLiteral("ReasoningTitle"));
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(title);
  auto* chevron = new SymbolButton(QStringLiteral("chevron.right"), 9, QFont::Normal, AppTheme::Text::muted(),
                                   QSize(10, 10));
  chevron->setObjectName(QStringLiteral("ReasoningChevron"));
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(chevron);
  v->addWidget(header_, 0, Qt::AlignLeft);
  body_ = plainLabel({}, AppTheme::systemFont(10), AppTheme::Text::tertiary());
  body_->setContentsMargins(14, 0, 0, 0);
  body_->hide();
  v->addWidget(body_);
  connect(header_, &QAbstractButton::clicked, this, &ReasoningRow::toggle);
}

void ReasoningRow::setText(const QString& text) {
  // The null-title test lets an empty text, equal to the initial text_, still reach refresh()
  // while no title was ever set.
  if (text == text_ && !title().isNull()) return;
  text_ = text;
  refresh();
}

void ReasoningRow::toggle() {
  expanded_ = !expanded_;
  refresh();
  emit expandedChanged();
}

QString ReasoningRow::title() const {
  return header_->findChild<QLabel*>(QStringLiteral("ReasoningTitle"))->text();
}

// isVisibleTo() asks whether the body would show if the row did, so the answer holds before the
// row is on screen.
QString ReasoningRow::bodyText() const { return body_->isVisibleTo(this) ? body_->text() : QString(); }

void ReasoningRow::refresh() {
  auto* title = header_->findChild<QLabel*>(QStringLiteral("ReasoningTitle"));
  const QString t = expanded_ ? QString::fromUtf8("Міркування") : reasoningTitle(text_);
  // One line, cut at its end.
  title->setText(QFontMetrics(title->font()).elidedText(t, Qt::ElideRight, 420));
  title->setToolTip({});
  header_->findChild<SymbolButton*>(QStringLiteral("ReasoningChevron"))
      ->setSymbol(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
  body_->setText(withoutBoldMarks(text_));
  body_->setVisible(expanded_);
  header_->updateGeometry();
  updateGeometry();
  // Comes last, once text and visibility are final, and starts at the body so this row's own
  // layout is dropped too.
  invalidateEnclosingLayouts(body_);
}

}  // namespace tremvalo::agent::panel
