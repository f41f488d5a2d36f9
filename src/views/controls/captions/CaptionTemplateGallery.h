#pragma once
// The grid of the built-in caption looks (CaptionTemplate::all, in table
// order). Each cell shows the look's name under a preview of "Ось так
// виглядає" ("Ось так" for the one-word look) in the look's style, case and
// animation; the hovered and the selected cell play, the rest are stills,
// and a look without animation never plays. The gallery keeps no
// selection of its own: the host passes the selected id and hears clicks.
// Used by the captions tab and the reels tab. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "engine/captions/CaptionTemplate.h"
#include "views/controls/captions/CaptionGalleryCell.h"

class QGridLayout;

namespace tremvalo {

class CaptionTemplateCell;

class CaptionTemplateGallery : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSpacing = 6;

  // Columns at least `minimumColumnWidth` wide (the captions tab asks 110).
  explicit CaptionTemplateGallery(int minimumColumnWidth = 110, QWidget* parent = nullptr);

  void setSelectedId(std::optional<std::string> id);
  const std::optional<std::string>& selectedId() const { return selectedId_; }
  std::function<void(const CaptionTemplate&)> onSelect;

  CaptionTemplateCell* cell(const std::string& id) const;
  const std::vector<CaptionTemplateCell*>& cells() const { return cells_; }
  int columns() const { return columns_; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void layOut();

  int minimumColumnWidth_;
  std::optional<std::string> selectedId_;
  std::vector<CaptionTemplateCell*> cells_;
  QGridLayout* grid_;
  int columns_ = 0;
};

class CaptionTemplateCell : public CaptionGalleryCell {
  Q_OBJECT
 public:
  static constexpr QSize kThumbnail{110, 56};

  CaptionTemplateCell(CaptionTemplate look, QWidget* parent = nullptr);
  const CaptionTemplate& look() const { return template_; }

  // The sample in the look's case, on a 0.92 × 0.6 box, type 4.6 times
  // the look's size.
  static Clip previewClip(const CaptionTemplate& look);

 protected:
  TextAnimation::Preset preset() const override { return template_.preset; }
  Clip clipForFrame() const override { return previewClip(template_); }

 private:
  CaptionTemplate template_;
};

}  // namespace tremvalo
