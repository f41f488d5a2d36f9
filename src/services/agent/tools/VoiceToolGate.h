#pragma once
// What the voice tools share: the clips they act on, a clip's label in
// their notes, the processing already recorded for a source file, and the
// answer when nothing changes. Main thread.
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "services/agent/tools/ToolResult.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::voicegate {

// The named clips in order; "Clip not found: <id>" or the non-audio
// refusal naming the tool.
std::vector<Clip> audioClips(const EditorViewModel& editor, const std::vector<std::string>& ids,
                             const std::string& tool);
// "clip <id> ('<media name>')".
std::string clipLabel(const EditorViewModel& editor, const Clip& clip);
// The name of the session's first media item with this id, else the id.
std::string mediaName(const EditorViewModel& editor, const std::string& mediaRef);

struct SourceChain {
  std::optional<std::string> path;  // none when no local file exists
  std::vector<std::string> chain;
  // False when the file did not answer within the media reads' bound (its
  // mount may have stopped): then there is no path either.
  bool answered = true;
};
// The processing recorded for a source: its own tag, else the ledger. The
// file is read on the media reads with their bound, never on this thread.
QCoro::Task<SourceChain> sourceProcessingChain(QPointer<EditorViewModel> editor, std::string mediaRef);
// The words a tool refuses with when a source did not answer.
std::string notAnsweredText(const EditorViewModel& editor, const std::string& mediaRef);

void addNote(std::vector<std::string>& notes, std::string note);
std::string joined(const std::vector<std::string>& parts, const char* separator);
// {"changed":0, "alreadyInState", "skippedClipIds", "notes"}.
ToolResult noOpResult(bool enabled, const std::string& effect, const std::vector<std::string>& alreadyInState,
                      const std::vector<std::string>& blocked, std::vector<std::string> notes);
// The first effect of the type, and whether an enabled one exists.
const Effect* firstEffect(const Clip& clip, const std::string& type);
bool effectOn(const Clip& clip, const std::string& type);
// A boolean argument, none when absent or null.
std::optional<bool> boolField(const Json& args, const char* key);

}  // namespace tremvalo::voicegate
