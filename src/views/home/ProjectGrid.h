#pragma once
// The grid of recent projects: cells exactly 150 pixels wide, as many
// columns as fit, packed from the leading edge, 10 pixels between columns
// and 20 between rows, newest last-opened first. An empty list shows the
// new-project card alone. Follows the registry as it changes.
#include <map>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "engine/project/ProjectRegistry.h"

namespace tremvalo {

class NewProjectCard;
class ProjectCard;

class ProjectGrid : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCellWidth = 150;
  static constexpr int kColumnSpacing = 10;
  static constexpr int kRowSpacing = 20;
  static int cellHeight();
  static int columnCount(int width);
  // The entries by last-opened date, most recent first.
  static std::vector<ProjectEntry> sortedEntries(const std::vector<ProjectEntry>& entries);

  explicit ProjectGrid(ProjectRegistry& registry, QWidget* parent = nullptr);

  std::vector<ProjectCard*> cards() const;  // in grid order
  NewProjectCard* newProjectCard() const { return newProjectCard_; }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void sync();
  void layoutTiles();
  int neededHeight(int width) const;

  QPointer<ProjectRegistry> registry_;
  std::vector<std::string> order_;               // entry ids in grid order
  std::map<std::string, ProjectCard*> cards_;    // by entry id
  NewProjectCard* newProjectCard_ = nullptr;
};

}  // namespace tremvalo
