#pragma once
// The AI Edit tab of one media item, opened for a selected visual clip
// (with its clip) or for a library item (without). It offers upscale,
// prompt edit, rerun, video from an image, and music or sound effects for
// a video, each with its availability reason when it does not apply (the
// length that counts is the part a trimmed clip sends while "Use trimmed
// portion only" is on). With a clip it also decides how far the result
// reaches: "Replace clip source" marks the clip and points it at the first
// result; "Place on timeline" puts generated sound under the clip.
//
// An upscale and the rerun of an upscale result are submitted at once;
// every other edit leaves its seed for the generation panel. A refused
// direct rerun shows the window-modal "Rerun failed" box. The switches and
// fold states are view state only. Main thread.
#include <optional>
#include <string>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "engine/editor/SessionTypes.h"
#include "services/generation/submission/GenerationSubmissions.h"
#include "session/editor/EditorViewModel.h"
#include "session/generation/EditAction.h"
#include "views/inspector/InspectorPane.h"

class QLabel;
class QMessageBox;

namespace tremvalo {

class InspectorView;

class MenuButton;
class MiniSwitch;
class InspectorSection;
class CapsuleButton;

class AIEditTab : public InspectorPane {
  Q_OBJECT
 public:
  AIEditTab(EditorViewModel& editor, MediaAssetRef asset, std::optional<std::string> clipId,
            QWidget* parent = nullptr);
  void refresh() override;

  // ---- Derived from the session ----
  bool trimmedClipAvailable() const;
  std::optional<TrimmedSource> trimmedSourceIfEnabled() const;
  std::optional<double> effectiveDurationOverride() const;
  QString rerunDescription() const;
  QString upscaleLabel(const UpscaleModelConfig& model) const;

  // ---- Actions ----
  void upscale(const UpscaleModelConfig& model);
  void createVideo(bool asReference);
  void present(EditAction action);
  std::optional<PendingAudioPlacement> pendingAudioPlacement(const std::string& actionName) const;

  // ---- View state ----
  bool replaceClipSource = false;
  bool useTrimmedClip = true;
  bool placeAudioOnTimeline = true;
  bool aiEnhanceExpanded = true;
  bool aiAudioExpanded = true;
  const std::optional<QString>& rerunError() const { return rerunError_; }

  // The controls, for tests.
  struct Row {
    EditAction action;
    QWidget* widget = nullptr;
    QLabel* title = nullptr;
    QLabel* line = nullptr;  // the reason or the description
    QWidget* trigger = nullptr;
  };
  const Row* row(EditAction action) const;
  MiniSwitch* replaceSwitch() const { return replace_; }
  MiniSwitch* trimmedSwitch() const { return trimmed_; }
  MiniSwitch* placeSwitch() const { return place_; }
  QWidget* scopeSection() const { return scope_; }
  QWidget* audioSection() const { return audio_; }
  QMessageBox* rerunAlert() const { return alert_; }

 private:
  void build();
  QWidget* scopeToggleRow(const QString& icon, const QString& label, const QString& help, bool& flag,
                          MiniSwitch*& toggle);
  QWidget* actionRow(EditAction action, const QString& icon, const QString& title, const QString& description,
                     QWidget* trigger);
  QWidget* actionButton(EditAction action, const QString& title);
  bool signedIn() const;
  void seedPanel(const GenerationInput& stored, std::optional<TrimmedSource> trimmed, bool allowsReplacement,
                 std::optional<PendingAudioPlacement> placement);
  GenerationService::ResultHandler replacementCompletion(bool resetTrim) const;
  GenerationService::FailureHandler replacementFailure() const;
  void showRerunError(const QString& message);

  EditorViewModel& editor_;
  MediaAssetRef asset_;
  std::optional<std::string> clipId_;
  std::optional<QString> rerunError_;
  std::vector<Row> rows_;
  std::vector<std::pair<QLabel*, QString>> descriptions_;
  MiniSwitch* replace_ = nullptr;
  MiniSwitch* trimmed_ = nullptr;
  QWidget* trimmedRow_ = nullptr;
  MiniSwitch* place_ = nullptr;
  QWidget* scope_ = nullptr;
  QWidget* audio_ = nullptr;
  MenuButton* upscaleMenu_ = nullptr;
  QMessageBox* alert_ = nullptr;
};

}  // namespace tremvalo
