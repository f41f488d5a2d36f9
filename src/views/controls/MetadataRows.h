#pragma once
// Captioned blocks of read-only rows, shared by the project settings pane
// and the details of a library item: a row's label on the left, its value
// on the right on one line, shortened as the row asks, the full value (or
// a help text) as tooltip; or a value that opens a pop-up menu.
// Main thread.
#include <functional>
#include <optional>

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

class QMenu;

namespace tremvalo {

class MenuButton;

// A caption over a column of rows; rows go into the returned layout.
QVBoxLayout* metadataSection(const QString& title, QVBoxLayout& into);

// A label that shortens its text with "…" to fit.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void elide();
  Qt::TextElideMode mode_;
  QString full_;
};

class PlainMetadataRow : public QWidget {
  Q_OBJECT
 public:
  PlainMetadataRow(const QString& label, Qt::TextElideMode truncate, std::optional<QString> valueHelp = std::nullopt,
                   QWidget* parent = nullptr);
  void setValue(const QString& value);
  QString value() const { return value_->fullText(); }
  QString label() const { return label_->text(); }

 private:
  QLabel* label_;
  ElidedLabel* value_;
  std::optional<QString> help_;
};

class MenuMetadataRow : public QWidget {
  Q_OBJECT
 public:
  MenuMetadataRow(const QString& label, std::function<void(QMenu&)> menu, QWidget* parent = nullptr);
  void setValue(const QString& value);
  QString value() const;
  MenuButton* face() const { return face_; }

 private:
  MenuButton* face_;
};

}  // namespace tremvalo
