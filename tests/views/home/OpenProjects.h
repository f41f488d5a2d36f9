#pragma once
// What a test of the shell leaves behind: no project open.
#include <QtTest/QTest>

#include "services/app/AppState.h"
#include "session/document/VideoProject.h"
#include "views/app/TaskWait.h"

namespace tremvalo::testing {

// Closes every open project as the program does, saving its edits. One
// whose edits cannot be saved (a test's read-only package, a file another
// program changed) has them dropped, as a user declining to keep them
// would, and is closed: left open and edited, it would be the next test's,
// which in the same process then meets its prompts.
inline void closeEveryProject() {
  for (VideoProject* project : AppState::shared().openProjects())
    if (!finished(AppState::shared().closeProject(project))) {
      project->updateChangeCount(Document::ChangeType::cleared);
      project->close();
    }
  QTest::qWait(20);
}

}  // namespace tremvalo::testing
