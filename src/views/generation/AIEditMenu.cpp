#include "views/generation/AIEditMenu.h"

#include <QPointer>
#include <algorithm>

#include "core/models/MediaAsset.h"
#include "session/editor/EditorViewModel.h"
#include "session/generation/EditAction.h"
#include "session/generation/EditSubmitter.h"

namespace tremvalo::AIEditMenu {
namespace {

void handOver(EditorViewModel& editor, const MediaAssetRef& asset, const std::optional<GenerationInput>& seed) {
  if (!seed) return;
  editor.setPendingEditReplacementClipId(std::nullopt);
  editor.setPendingEditTrimmedSource(std::nullopt);
  editor.setPendingEditAudioPlacement(std::nullopt);
  editor.setPendingPanelSeed(PendingPanelSeed{asset, *seed});
  editor.setShowGenerationPanel(true);
}

}  // namespace

bool addSection(QMenu& menu, const MediaAssetRef& asset, EditorViewModel& editor) {
  if (!asset) return false;
  const std::vector<EditAction> actions = EditActions::available(*asset, std::nullopt);
  if (actions.empty()) return false;
  if (!editor.aiEditAllowed()) {
    menu.addAction(QStringLiteral("AI-правка"))->setEnabled(false);
    return true;
  }
  auto has = [&](EditAction a) { return std::find(actions.begin(), actions.end(), a) != actions.end(); };
  QPointer<EditorViewModel> session(&editor);
  QMenu* ai = menu.addMenu(QStringLiteral("AI Edit"));
  if (has(EditAction::upscale)) {
    QMenu* upscale = ai->addMenu(QStringLiteral("Upscale"));
    for (const UpscaleModelConfig& model : UpscaleModelConfig::models(asset->type()))
      QObject::connect(upscale->addAction(QString::fromStdString(model.entry.displayName)), &QAction::triggered, ai,
                       [session, asset, model] {
                         if (session)
                           (void)EditSubmitter::submitUpscale(asset, model, session->editContext(), std::nullopt, {}, {});
                       });
  }
  auto entry = [&](const QString& title, std::function<std::optional<GenerationInput>()> seed, QMenu* into) {
    QObject::connect(into->addAction(title), &QAction::triggered, ai, [session, asset, seed] {
      if (session) handOver(*session, asset, seed());
    });
  };
  if (has(EditAction::edit)) entry(QStringLiteral("Edit…"), [asset] { return EditSubmitter::editSeed(*asset); }, ai);
  if (has(EditAction::generateMusic))
    entry(QStringLiteral("Generate Music…"),
          [asset] { return EditSubmitter::videoAudioSeed(*asset, VideoToAudioEditKind::music); }, ai);
  if (has(EditAction::generateSFX))
    entry(QStringLiteral("Generate SFX…"),
          [asset] { return EditSubmitter::videoAudioSeed(*asset, VideoToAudioEditKind::sfx); }, ai);
  if (has(EditAction::rerun))
    QObject::connect(ai->addAction(QStringLiteral("Повторити")), &QAction::triggered, ai, [session, asset] {
      if (!session) return;
      const std::string model = asset->generationInput() ? asset->generationInput()->model : std::string();
      if (UpscaleModelConfig::allIds().contains(model)) {
        // The error is dropped: the menu shows no messages.
        (void)EditSubmitter::rerun(asset, session->editContext(), {}, {});
        return;
      }
      if (asset->generationInput()) handOver(*session, asset, asset->generationInput());
    });
  if (has(EditAction::createVideo)) {
    QMenu* create = ai->addMenu(QStringLiteral("Create Video"));
    entry(QStringLiteral("Зробити першим кадром"), [asset] { return EditSubmitter::createVideoSeed(*asset, false); },
          create);
    entry(QStringLiteral("Зробити референсом"), [asset] { return EditSubmitter::createVideoSeed(*asset, true); }, create);
  }
  return true;
}

}  // namespace tremvalo::AIEditMenu
