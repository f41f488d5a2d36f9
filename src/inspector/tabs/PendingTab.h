#pragma once
// The content of a tab whose own work has not landed yet: the tab keeps
// its place and title, and its content names it and the work that fills
// it. Main thread.
#include <QString>

#include "inspector/InspectorView.h"

namespace tremvalo {

class PendingTab : public InspectorPane {
  Q_OBJECT
 public:
  PendingTab(QString tab, QString work, QWidget* parent = nullptr);
  void refresh() override {}
};

}  // namespace tremvalo
