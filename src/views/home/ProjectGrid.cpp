#include "views/home/ProjectGrid.h"

#include <algorithm>
#include <cmath>

#include "core/platform/base/QtFileName.h"
#include "services/app/AppState.h"
#include "views/home/HomeTile.h"
#include "views/home/ProjectCard.h"

namespace tremvalo {

int ProjectGrid::cellHeight() {
  const qreal card = (kCellWidth - 2 * HomeTile::kInset) / HomeTile::kPictureAspect;
  return static_cast<int>(std::ceil(card + 2 * HomeTile::kInset));
}

int ProjectGrid::columnCount(int width) {
  return std::max(1, (width + kColumnSpacing) / (kCellWidth + kColumnSpacing));
}

std::vector<ProjectEntry> ProjectGrid::sortedEntries(const std::vector<ProjectEntry>& entries) {
  std::vector<ProjectEntry> sorted = entries;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ProjectEntry& a, const ProjectEntry& b) { return a.lastOpenedDate > b.lastOpenedDate; });
  return sorted;
}

ProjectGrid::ProjectGrid(ProjectRegistry& registry, QWidget* parent) : QWidget(parent), registry_(&registry) {
  connect(&registry, &ProjectRegistry::entriesChanged, this, &ProjectGrid::sync);
  sync();
}

std::vector<ProjectCard*> ProjectGrid::cards() const {
  std::vector<ProjectCard*> out;
  for (const std::string& id : order_) out.push_back(cards_.at(id));
  return out;
}

void ProjectGrid::sync() {
  const std::vector<ProjectEntry> entries = registry_ ? sortedEntries(registry_->entries()) : std::vector<ProjectEntry>{};
  std::map<std::string, ProjectCard*> kept;
  order_.clear();
  for (const ProjectEntry& entry : entries) {
    if (kept.count(entry.id)) continue;
    ProjectCard* card = nullptr;
    if (auto it = cards_.find(entry.id); it != cards_.end()) {
      card = it->second;
      cards_.erase(it);
      card->setEntry(entry);
    } else {
      card = new ProjectCard(
          entry, [](const QUrl& url) { AppState::shared().openProject(url, true, ProjectOpenOptions{false}); },
          [registry = registry_](const QUrl& url) {
            if (registry) registry->remove(fileurl::fromPath(filename::localPath(url)));
          },
          this);
      card->show();
    }
    kept[entry.id] = card;
    order_.push_back(entry.id);
  }
  for (auto& [id, card] : cards_) card->deleteLater();
  cards_ = std::move(kept);

  if (order_.empty() && !newProjectCard_) {
    newProjectCard_ = new NewProjectCard([] { AppState::shared().createProjectInteractively(); }, this);
    newProjectCard_->show();
  } else if (!order_.empty() && newProjectCard_) {
    newProjectCard_->deleteLater();
    newProjectCard_ = nullptr;
  }
  layoutTiles();
}

int ProjectGrid::neededHeight(int width) const {
  const int count = std::max<int>(1, static_cast<int>(order_.size()));
  const int columns = columnCount(width);
  const int rows = (count + columns - 1) / columns;
  return rows * cellHeight() + (rows - 1) * kRowSpacing;
}

void ProjectGrid::layoutTiles() {
  const int columns = columnCount(width());
  std::vector<QWidget*> tiles;
  if (newProjectCard_) tiles.push_back(newProjectCard_);
  for (const std::string& id : order_) tiles.push_back(cards_.at(id));
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int row = static_cast<int>(i) / columns;
    const int column = static_cast<int>(i) % columns;
    tiles[i]->setGeometry(column * (kCellWidth + kColumnSpacing), row * (cellHeight() + kRowSpacing), kCellWidth,
                          cellHeight());
  }
  setMinimumHeight(neededHeight(width()));
}

QSize ProjectGrid::sizeHint() const { return {kCellWidth, neededHeight(kCellWidth)}; }

void ProjectGrid::resizeEvent(QResizeEvent*) { layoutTiles(); }

}  // namespace tremvalo
