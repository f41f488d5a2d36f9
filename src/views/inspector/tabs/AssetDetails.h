#pragma once
// The inspector's content for one selected library item with no clip
// selected: its name (with an "AI" badge for generated media), the file's
// type, pixel size, duration, size on disk and path, and for generated
// media the references, the generation settings and the prompt with a
// copy button. Items that can be edited with AI get a second tab, "AI
// Edit". Nothing here changes the project. Main thread.
#include <QPointer>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/inspector/InspectorPane.h"

namespace tremvalo {

class InspectorView;

class PlainMetadataRow;

// Copies a prompt as plain text; shows a check mark for 1.4 s after.
class PromptCopyButton : public SymbolButton {
  Q_OBJECT
 public:
  static constexpr int kCopiedMs = 1400;
  explicit PromptCopyButton(QString text, QWidget* parent = nullptr);
  bool copied() const { return copied_; }
  void copy();

 private:
  void setCopied(bool copied);
  QString text_;
  bool copied_ = false;
};

class AssetDetails : public InspectorPane {
  Q_OBJECT
 public:
  // Whether the item gets the Details / AI Edit tab bar.
  static bool offersTabs(const MediaAsset& asset, bool isMisconfigured);

  AssetDetails(InspectorView& view, MediaAssetRef asset, bool withTabs, QWidget* parent = nullptr);
  void refresh() override;

  // The shown row with that label, if any.
  PlainMetadataRow* row(const QString& label) const;
  PromptCopyButton* copyButton() const;
  // The AI Edit tab, while it is the one shown.
  InspectorPane* aiTab() const { return aiTab_; }

 private:
  QString detailsKey() const;
  void buildDetails();

  InspectorView& view_;
  MediaAssetRef asset_;
  InspectorPane* aiTab_ = nullptr;
  QWidget* holder_ = nullptr;  // the details column's parent, when details show
  QWidget* details_ = nullptr;
  QString shownKey_;
};

}  // namespace tremvalo
