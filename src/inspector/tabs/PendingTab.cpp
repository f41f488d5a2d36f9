/*
 * Stacks a section title and a wrapped note made from the two given strings, with a stretch below
 * to hold them at the top; both texts are fixed at construction.
 */
#include "inspector/tabs/PendingTab.h"

#include <QVBoxLayout>

#include "inspector/components/InspectorKit.h"
#include "ui/AppTheme.h"

namespace tremvalo {

PendingTab::PendingTab(QString tab, QString work, QWidget* parent) : InspectorPane(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(6);
  column->addWidget(sectionTitleLabel(tab));
  QLabel* note = inspectorLabel(QStringLiteral("Comes with: ") + work, 11, QFont::Normal, AppTheme::Text::tertiary());
  note->setWordWrap(true);
  column->addWidget(note);
  column->addStretch(1);
}

}  // namespace tremvalo
