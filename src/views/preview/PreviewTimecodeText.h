#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace tremvalo {

class EditorViewModel;

// The timecode at the left of the transport row: the playhead and the
// tab's length; a click turns the playhead into a field that jumps to a
// typed time on Return.
class PreviewTimecodeText : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewTimecodeText(EditorViewModel& editor, QWidget* parent = nullptr);
  bool isEditing() const { return editing_; }
  QLineEdit* field() const { return field_; }
  QLabel* current() const { return current_; }
  void refresh();

 signals:
  // The whole text's width changed (a longer time, a longer total).
  void idealWidthChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startEditing();
  void commit();
  void stopEditing();
  void noteIdealWidth();

  QPointer<EditorViewModel> editor_;
  QLabel* current_;
  QLineEdit* field_;
  QLabel* rest_;
  bool refreshQueued_ = false;
  bool editing_ = false;
  int idealWidth_ = 0;
};

}  // namespace tremvalo
