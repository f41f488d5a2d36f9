#pragma once
// The tiles of the project grid: one ProjectCard per recent project
// (thumbnail, name, how long ago it was made, the missing state when its
// package is gone, a delete button under the pointer, a context menu),
// and the NewProjectCard that stands alone in an empty grid.
#include <functional>
#include <optional>

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>

#include "engine/project/ProjectRegistry.h"
#include "views/home/HomeTile.h"

namespace tremvalo {

class ProjectCard : public HomeTile {
  Q_OBJECT

 public:
  using Action = std::function<void(const QUrl& package)>;
  static constexpr int kThumbnailMaxPixels = 640;
  static constexpr qreal kDeleteButtonSize = 28;

  ProjectCard(ProjectEntry entry, Action onOpen, Action onRemove, QWidget* parent = nullptr);

  const ProjectEntry& entry() const { return entry_; }
  // A changed last-opened date reloads the thumbnail.
  void setEntry(ProjectEntry entry);

  QUrl packageURL() const;
  // The package folder's name without its last extension.
  QString projectName() const;
  // Asked of the file system every time.
  bool isPresent() const;
  QString dateCaption(const QDateTime& now = QDateTime::currentDateTime()) const;
  const std::optional<QImage>& thumbnail() const { return thumbnail_; }
  // The entries of the context menu, in order ("" for the separator).
  QStringList menuTitles() const;

  void open();
  void reveal();
  void remove();
  void confirmDelete();

 signals:
  void thumbnailLoaded();

 protected:
  void paintCard(QPainter& painter, const QRectF& card) override;
  void paintAbove(QPainter& painter, const QRectF& card) override;
  qreal cardOpacity() const override { return isPresent() ? 1.0 : 0.6; }
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QRectF deleteButtonRect() const;  // in widget coordinates
  void loadThumbnail();

  ProjectEntry entry_;
  Action onOpen_;
  Action onRemove_;
  std::optional<QImage> thumbnail_;
  uint64_t thumbnailLoad_ = 0;  // the load whose result may still land
};

class NewProjectCard : public HomeTile {
  Q_OBJECT

 public:
  explicit NewProjectCard(std::function<void()> action, QWidget* parent = nullptr);

 protected:
  void paintCard(QPainter& painter, const QRectF& card) override;
};

}  // namespace tremvalo
