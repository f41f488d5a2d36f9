#pragma once
// The small form that makes a matte: a colour, an aspect and the pixel
// size they give on the active timeline; "Create Matte" adds the still to
// the folder the media panel shows and closes the sheet. A failure stays
// on the sheet under the rows. Window-modal over the editor. Main thread.
#include <optional>

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>

#include "core/models/Matte.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace tremvalo {

class ColorField;
class EditorViewModel;

class MatteSheet : public QDialog {
  Q_OBJECT
 public:
  MatteSheet(EditorViewModel& session, QWidget* parent);

  const QColor& color() const { return color_; }
  void setColor(const QColor& c);
  MatteAspect aspect() const { return aspect_; }
  void setAspect(MatteAspect a);
  bool isCreating() const { return isCreating_; }
  const std::optional<QString>& error() const { return error_; }
  // "1920 × 1080" for the chosen aspect on the active timeline.
  QString sizeText() const;
  void create();
  // The colour as "#RRGGBB", each channel × 255 truncated.
  static std::string hex(const QColor& color);

 private:
  void refresh();
  QPointer<EditorViewModel> session_;
  QColor color_ = Qt::black;
  MatteAspect aspect_ = MatteAspect::project;
  bool isCreating_ = false;
  std::optional<QString> error_;
  ColorField* colorField_ = nullptr;
  QComboBox* aspectPicker_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* createButton_ = nullptr;
};

}  // namespace tremvalo
