// The project's text documents: adding, removing and handing one to the
// file manager as a Markdown file.
#include <algorithm>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/base/ReferenceDate.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/notify/FileManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

// Keeps the document list by copying it, editing the copy and handing that to setDocuments, then
// calling the checkpoint hook if one is set. New documents go to the front. A kind other than the
// default holds one document at a time, since adding erases those of the same kind first; default
// documents pile up, even under equal names. Revealing works from the document passed in and
// leaves the list alone.
ProjectDocument EditorViewModel::addDocument(const std::string& name, const std::string& content,
                                             const std::string& kind) {
  std::vector<ProjectDocument> docs = documents_;
  if (kind != ProjectDocument::kDefaultKind)
    std::erase_if(docs, [&](const ProjectDocument& d) { return d.kind == kind; });
  ProjectDocument doc;
  doc.id = uuid::make();
  doc.name = name;
  doc.content = content;
  doc.kind = kind;
  doc.createdAt = refdate::now();
  docs.insert(docs.begin(), doc);
  setDocuments(std::move(docs));
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
  return doc;
}

// An unknown id removes nothing, yet the list is still set and the checkpoint still requested.
void EditorViewModel::removeDocument(const std::string& id) {
  std::vector<ProjectDocument> docs = documents_;
  std::erase_if(docs, [&](const ProjectDocument& d) { return d.id == id; });
  setDocuments(std::move(docs));
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
}

void EditorViewModel::revealDocumentInFinder(const ProjectDocument& document) {
  std::string fileName = document.name;
  // A slash would split the name into folders: "a/b" becomes "a-b.md".
  std::replace(fileName.begin(), fileName.end(), '/', '-');
  fileName += ".md";
  const std::string failure = "Не вдалося зберегти документ: ";
  // Never the shared temporary folder itself: another user could plant a
  // link under the name we are about to write.
  const std::optional<std::string> folder = privateTemporaryFolder();
  if (!folder || !files::isSafeFileName(fileName)) {
    setMediaPanelToast(MediaPanelToast::warning(failure + "no private folder for " + fileName));
    return;
  }
  const std::string path = *folder + "/" + fileName;
  // Reveal comes after a successful write, so the file manager is not pointed at a missing file.
  auto written = files::writeAtomically(path, document.content);
  if (!written) {
    setMediaPanelToast(MediaPanelToast::warning(failure + written.error().message));
    return;
  }
  FileManager::reveal(QString::fromStdString(path));
}

}  // namespace tremvalo
