#pragma once
// The AI-edit section of a media item's context menu. Nothing when no edit
// applies to the item; one disabled "AI-правка" while the user is signed
// out or the backend is unusable; else the submenu "AI Edit" with the
// available edits in order (Upscale ▸ models, Edit…, Generate Music…,
// Generate SFX…, Повторити, Create Video ▸). An upscale and the rerun of
// an upscale result are submitted at once; every other entry hands a seed
// to the generation panel for the whole item (no clip is replaced, no
// audio is placed). Refusals are silent. Main thread.
#include <QMenu>

#include "engine/editor/SessionTypes.h"

namespace tremvalo {

class EditorViewModel;

namespace AIEditMenu {

// Appends the section to `menu`; returns whether it added anything.
bool addSection(QMenu& menu, const MediaAssetRef& asset, EditorViewModel& editor);

}  // namespace AIEditMenu
}  // namespace tremvalo
