#pragma once
#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>

#include "views/agent/PanelRules.h"

class QVBoxLayout;

namespace tremvalo::agent::panel {

// A tool call: status, name and chevron; opened, its arguments and result.
class ToolRunRow : public QWidget {
  Q_OBJECT
 public:
  enum class Status { running, done, failed };
  ToolRunRow(QWidget* parent = nullptr);
  void update(const std::string& name, const std::string& inputJSON, const std::optional<ToolRunResult>& result);
  Status status() const;
  bool isExpanded() const { return expanded_; }
  void toggle();
  // The open panel's texts in order (captions, arguments, result texts).
  QStringList detailTexts() const;
  QWidget* detail() const { return detail_; }

 signals:
  // The row opened or closed, so its height changed.
  void expandedChanged();

 private:
  void rebuildDetail();
  std::string name_;
  std::string inputJSON_;
  std::optional<ToolRunResult> result_;
  bool expanded_ = false;
  QAbstractButton* header_;
  QWidget* detail_ = nullptr;
  QVBoxLayout* column_;
};

}  // namespace tremvalo::agent::panel
