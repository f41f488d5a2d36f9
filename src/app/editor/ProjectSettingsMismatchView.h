#pragma once
// The sheet that puts a settings mismatch to the user: media about to go
// onto an empty, configured timeline differ from it in frame rate or
// canvas size. It shows the timeline's values beside the clip's (those
// that will change in orange) and offers "Keep Current" or "Підігнати
// під кліп"; either answer then lets the deferred work run, once.
//
// SettingsMismatchSheets presents one sheet per prompt of a session and
// closes it when the prompt goes away. Main thread.
#include <QDialog>
#include <QPointer>

#include "session/editor/EditorViewModel.h"

class QLabel;

namespace tremvalo {

class ProjectSettingsMismatchView : public QDialog {
  Q_OBJECT

 public:
  ProjectSettingsMismatchView(EditorViewModel& editor, EditorViewModel::SettingsMismatch mismatch,
                              QWidget* parent = nullptr);

  const EditorViewModel::SettingsMismatch& mismatch() const { return mismatch_; }
  // Runs the deferred work, then empties the continuation and the prompt.
  void dismiss();
  void keepCurrent() { dismiss(); }
  void adaptToClip();

  // Whether the clip's value of each row differs from the timeline's.
  bool frameRateDiffers() const;
  bool canvasDiffers() const;

 public slots:
  // Only the two answers end the sheet.
  void reject() override {}

 private:
  QPointer<EditorViewModel> editor_;
  EditorViewModel::SettingsMismatch mismatch_;
};

class SettingsMismatchSheets : public QObject {
  Q_OBJECT

 public:
  SettingsMismatchSheets(EditorViewModel& editor, QWidget& window);
  ProjectSettingsMismatchView* current() const { return sheet_; }

 private:
  void follow();

  QPointer<EditorViewModel> editor_;
  QPointer<QWidget> window_;
  QPointer<ProjectSettingsMismatchView> sheet_;
};

}  // namespace tremvalo
