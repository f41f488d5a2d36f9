#pragma once
// Whether an agent export may write where it was told to. Inside the
// user's usual folders it goes ahead; anywhere else the user of the editor
// is asked first, through the asker the program installs (the agent panel
// of the project's window). An outside client's call is asked about the
// same way: it never answers for the user. With no asker (a run without
// windows) such a destination is refused.
//
// Usual folders, each with everything inside it unless noted: the XDG
// user folders as QStandardPaths gives them (videos, desktop, documents,
// downloads, music, pictures; ~/Movies when it exists) unless one is the
// home folder itself or above it; the program's export folder beside the
// open package; the folder the package sits in (that folder alone); and
// removable media under /media and /run/media. A destination counts as
// inside only when it is so both as written and by its real path.
//
// Main thread. The asker answers each question exactly once; a question
// it drops unanswered counts as withdrawn.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <qcoro/qcorotask.h>

namespace tremvalo {

class EditorViewModel;

namespace export_consent {

struct UsualFolder {
  std::filesystem::path path;
  bool withSubfolders = true;
};

std::vector<UsualFolder> usualFolders(const EditorViewModel& editor);
// `folder` is where the new file or files go.
bool isUsualDestination(const std::filesystem::path& folder, const EditorViewModel& editor);

struct Question {
  std::string destination;  // the file or folder about to be written
  std::string tool;         // "export_project", "export_all_timelines"
  bool outsideClient = false;  // an MCP client rather than the in-app agent
};

enum class Answer {
  allowed,
  refused,
  unanswered,  // nobody answered in time
  withdrawn,   // the panel closed or the run stopped first
};

using Reply = std::function<void(Answer)>;
using Asker = std::function<void(EditorViewModel& editor, Question question, Reply reply)>;

// The program's asker; an empty one removes it.
void installAsker(Asker asker);
bool hasAsker();

// Returns when the user allowed writing to `destination` (at once for a
// usual folder, judged by `folder`); otherwise throws the ToolError the
// model reads, "<tool>: …", and nothing may be written.
QCoro::Task<void> confirm(QPointer<EditorViewModel> editor, std::filesystem::path folder, std::string destination,
                          std::string tool, bool outsideClient);

}  // namespace export_consent
}  // namespace tremvalo
