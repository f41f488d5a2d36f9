#pragma once
// The default prompts of AppState: the new-project name prompt, the open
// panel (a package folder ending in ".tremvalo", or its project.json) and
// the modal error alert. Each prompt returns at once.
#include <functional>
#include <optional>

#include <QString>
#include <QUrl>

#include "app/AppState.h"

namespace tremvalo::ProjectPanels {

AppState::Prompts defaultPrompts();

// The package a chosen path names: the folder itself when it ends in
// ".tremvalo", the folder around a chosen project.json; none otherwise.
std::optional<QString> packageForSelection(const QString& path);

}  // namespace tremvalo::ProjectPanels
