/*
 * Keeps at most one current panel, in step with the session and the catalogue. follow() compares
 * the wanted state with panel_ and showsCatalogPanel_, drops a panel that no longer fits and
 * builds its successor in the same pass; a call that finds nothing changed keeps the panel. The
 * height limit goes in when a panel is built and again on each resize of the height source.
 */
#include "generation/ui/GenerationSlot.h"

#include <algorithm>

#include <QEvent>
#include <QVBoxLayout>

#include "editor/viewmodel/EditorViewModel.h"
#include "generation/catalog/ModelCatalog.h"
#include "generation/ui/GenerationRules.h"
#include "generation/ui/GenerationView.h"
#include "generation/ui/SimpleGeneratePanel.h"

namespace tremvalo {

GenerationSlot::GenerationSlot(EditorViewModel& session, QWidget* heightSource, QWidget* parent)
    : QWidget(parent), session_(&session), heightSource_(heightSource) {
  setObjectName(QStringLiteral("GenerationSlot"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (heightSource) heightSource->installEventFilter(this);
  connect(&session, &EditorViewModel::showGenerationPanelChanged, this, &GenerationSlot::follow);
  auto& catalog = ModelCatalog::shared();
  for (auto signal : {&ModelCatalog::videoChanged, &ModelCatalog::imageChanged, &ModelCatalog::audioChanged})
    connect(&catalog, signal, this, &GenerationSlot::follow);
  // Signals report later changes only, so the first state is taken here.
  follow();
}

double GenerationSlot::maxPanelHeight() const {
  // A source 500 high gives 380; one of 100 gives 0 rather than -20, as does a source that is
  // gone.
  return std::max((heightSource_ ? heightSource_->height() : 0) - 120.0, 0.0);
}

bool GenerationSlot::eventFilter(QObject* watched, QEvent* event) {
  if (watched == heightSource_ && event->type() == QEvent::Resize) {
    const double limit = maxPanelHeight();
    if (auto* view = qobject_cast<GenerationView*>(panel_.data()))
      view->setMaxPanelHeight(limit);
    else if (panel_)
      panel_->setMaximumHeight(static_cast<int>(limit));
  }
  return QWidget::eventFilter(watched, event);
}

void GenerationSlot::follow() {
  const bool shown = session_->showGenerationPanel();
  const bool catalogPanel = GenerationRules::catalogReady();
  if (panel_ && (!shown || catalogPanel != showsCatalogPanel_)) {
    // Its view state goes with it; later, since a click inside may have
    // brought us here.
    panel_->hide();
    panel_->deleteLater();
    // Deletion is still pending, so the QPointer has not cleared itself; without this the next
    // block would see a panel and build none.
    panel_ = nullptr;
  }
  if (shown && !panel_) {
    showsCatalogPanel_ = catalogPanel;
    if (catalogPanel)
      panel_ = new GenerationView(*session_, maxPanelHeight(), this);
    else
      panel_ = new SimpleGeneratePanel(*session_, maxPanelHeight(), this);
    layout()->addWidget(panel_);
    panel_->show();
  }
  setVisible(shown);
}

}  // namespace tremvalo
