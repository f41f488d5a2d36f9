#pragma once
// The default prompts of AppState: the new-project save panel, the open
// panel (a package folder ending in ".tremvalo", or its project.json) and
// the modal error alert. Each prompt returns at once.
#include <functional>
#include <optional>

#include <QString>
#include <QUrl>

#include "core/platform/document/DocumentController.h"
#include "services/app/AppState.h"

namespace tremvalo::ProjectPanels {

AppState::Prompts defaultPrompts();

// A save panel for a project package: it starts in `folder` with `name`
// typed, and answers the folder plus whatever name the user confirmed
// (".tremvalo" or not); entering an existing package answers that
// package. Nothing when cancelled.
void choosePackageLocation(const QString& title, const QString& folder, const QString& name,
                           std::function<void(QUrl)> chosen);

// The modal error alert over the front window.
void showError(const QString& message);

// The document controller's alerts: a failed autosave (shown once, not
// modal, object name "saveFailedAlert") and the question where to save
// edits that could not be saved (modal, "unsavedEditsAlert", then a save
// panel for a new package).
DocumentController::Presenter& documentPrompts();

// Asked when the program is to quit while an export runs (modal,
// "exportRunningAlert"): whether to quit anyway, stopping it.
bool confirmQuitWhileExporting();

// The package a chosen path names: the folder itself when it ends in
// ".tremvalo", the folder around a chosen project.json; none otherwise.
std::optional<QString> packageForSelection(const QString& path);

}  // namespace tremvalo::ProjectPanels
