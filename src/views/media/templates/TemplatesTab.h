#pragma once
// The media panel's templates tab: pick a multi-video layout look (and a
// corner), put a library video or image into each window, choose fill or
// fit, then apply it from the playhead through the agent's layout tool
// (one undo step) or hand the job to the agent as a drafted request. The
// tab keeps only its view state (TemplatesTabState). Main thread.
#include <cstdint>

#include <QWidget>

#include "views/media/templates/TemplatesTabState.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tremvalo {

class EditorViewModel;
struct Timeline;

class TemplatesTab : public QWidget {
  Q_OBJECT

 public:
  explicit TemplatesTab(EditorViewModel& session, QWidget* parent = nullptr);

  TemplatesTabState& state() { return state_; }
  void refresh();
  void apply();
  void handoffToAgent();

  QPushButton* applyButton() const { return applyButton_; }
  QPushButton* handoffButton() const { return handoffButton_; }
  QLabel* noteLabel() const { return note_; }
  QLabel* successLabel() const { return success_; }

 private:
  // What of the active timeline the tab shows: its rate and size.
  struct Canvas {
    int64_t fps = 0, width = 0, height = 0;
    bool operator==(const Canvas&) const = default;
  };
  static Canvas canvasOf(const Timeline& t);
  QWidget* templatesSection();
  QWidget* slotsSection();
  void rebuildBar();

  EditorViewModel* session_;
  TemplatesTabState state_;
  Canvas canvas_;
  QVBoxLayout* columnLayout_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* success_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QPushButton* handoffButton_ = nullptr;
};

}  // namespace tremvalo
