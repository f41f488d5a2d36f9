#pragma once
// The fixed reference of the editor's keyboard and mouse shortcuts, in
// two columns of groups.
//
// Main thread.
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

namespace tremvalo {

struct ShortcutGroup {
  QString title;
  std::vector<std::pair<QString, QString>> shortcuts;  // key text, action
};

class ShortcutsPane : public QWidget {
  Q_OBJECT

 public:
  explicit ShortcutsPane(QWidget* parent = nullptr);
  static const std::vector<ShortcutGroup>& leftColumn();
  static const std::vector<ShortcutGroup>& rightColumn();
};

}  // namespace tremvalo
