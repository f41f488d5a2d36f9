#pragma once
// The guided walk through the editor window: an intro card, a run of
// spotlights on panels and named controls, and a closing card. One
// controller per editing session, made with the session; it opens the
// panels a step needs and holds the spotlight rectangle the window
// computes for the overlay to draw.
//
// Controls make themselves spotlightable with tourAnchor(); the map keeps
// them weakly, and every move, resize, show or hide of one posts a single
// queued anchorRevision bump so the spotlight follows it.
//
// Main thread.
#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "session/editor/EditorViewModel.h"
#include "session/ports/TourController.h"

namespace tremvalo {

enum class TourAnchorID { importButton, generateButton, generation, smartSearch, screenshotButton, skillsButton, timelineRuler };

using TourPanel = EditorViewModel::FocusedPanel;
// A whole panel or one named control.
using TourTarget = std::variant<TourPanel, TourAnchorID>;

struct TourStep {
  enum class Kind { spotlight, intro, outro };
  Kind kind = Kind::intro;
  std::optional<TourTarget> target;  // set for spotlights
  QString title;
  QString instruction;
  bool operator==(const TourStep&) const = default;
};

class EditorTour : public QObject, public TourController {
  Q_OBJECT

 public:
  // What the tour says of visual search: nothing (the model is there or
  // search is off), the offer to download the missing model, or that this
  // build has no model to offer.
  enum class SmartSearchStep { none, download, unavailable };
  // The loader lives above the session, so the program hands this in.
  using ModelQuery = std::function<SmartSearchStep()>;

  explicit EditorTour(ModelQuery smartSearchStep = {});
  // The tour of a session, when it has the real one.
  static EditorTour* of(EditorViewModel& session);

  static std::vector<TourStep> makeSteps(EditorViewModel& editor, SmartSearchStep smartSearch);
  // None while the library holds nothing to search.
  SmartSearchStep smartSearchStep(EditorViewModel& editor) const;

  void start(EditorViewModel& editor);
  void applyStep(int index);
  void advance();
  void goBack();
  void end();

  const std::optional<int>& stepIndex() const { return stepIndex_; }
  std::optional<TourStep> currentStep() const;
  int spotlightCount() const;
  const std::vector<TourStep>& steps() const { return steps_; }
  void setSteps(std::vector<TourStep> steps);
  const std::optional<QRectF>& targetFrame() const { return targetFrame_; }
  void setTargetFrame(std::optional<QRectF> frame);
  int anchorRevision() const { return anchorRevision_; }
  void bumpAnchorRevision();

  // The control registered under `id`, while it lives.
  QWidget* anchorView(TourAnchorID id) const;
  void registerAnchor(TourAnchorID id, QWidget* view);

 signals:
  void stepIndexChanged();
  void targetFrameChanged();
  void anchorRevisionChanged();
  void stepsChanged();

 private:
  void setStepIndex(std::optional<int> index);

  ModelQuery modelQuery_;
  std::optional<int> stepIndex_;
  std::optional<QRectF> targetFrame_;
  std::map<TourAnchorID, QPointer<QWidget>> anchorViews_;
  int anchorRevision_ = 0;
  QPointer<EditorViewModel> editor_;
  std::vector<TourStep> steps_;
};

// What the program's sessions are made with: the tour whose search step
// asks the visual-search loader, and how the menu starts it.
std::unique_ptr<TourController> makeSessionTour();
void startSessionTour(EditorViewModel& session);

// Makes `view` the spotlight target `id` of the session's tour. Does
// nothing when the session has no real tour.
void tourAnchor(QWidget* view, EditorViewModel& session, TourAnchorID id);

}  // namespace tremvalo
