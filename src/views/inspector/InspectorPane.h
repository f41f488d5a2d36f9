#pragma once
// The base of everything the inspector shows: a tab, an asset's details,
// the project settings. Main thread only.
#include <QWidget>

namespace tremvalo {

// One thing the inspector shows; refresh() brings its values up to date
// without building widgets.
class InspectorPane : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void refresh() = 0;
};

}  // namespace tremvalo
