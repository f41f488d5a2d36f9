#pragma once
// How the shutdown tests' child processes take their project: opened as
// the program opens one, with autosave out of the way (the test decides
// when a save happens) and listed with the document controller, whose quit,
// logout and signal paths are what the tests drive.
#include <chrono>
#include <optional>
#include <string>

#include "core/platform/document/DocumentController.h"
#include "session/document/VideoProject.h"

namespace tremvalo::document_child {

// None when the package opened; else why it was refused.
inline std::optional<std::string> openListed(VideoProject& project, const QUrl& url) {
  project.setAutosaveDelay(std::chrono::hours(1));
  project.setFileURL(url);
  if (auto opened = project.read(url, VideoProject::kFileType); !opened) return opened.error().description;
  project.makeWindowControllers();
  DocumentController::shared().addDocument(&project);
  return std::nullopt;
}

}  // namespace tremvalo::document_child
