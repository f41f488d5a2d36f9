// Project documents: added newest first, one per special kind, revealed as
// Markdown files in the user's private folder.
#include <sys/stat.h>

#include "core/platform/base/PrivateFolder.h"
#include "core/platform/notify/FileManager.h"
#include "session/editor/library/LibraryFixture.h"
#include "support/TestFiles.h"

namespace tremvalo::test {
namespace {

using DocumentsTest = LibraryTest;

TEST_F(DocumentsTest, AddReplaceAndRemoveRequestCheckpointsButNoUndo) {
  int checkpoints = 0;
  vm().onProjectCheckpointRequired = [&] { ++checkpoints; };
  vm().addDocument("Notes", "one");
  vm().addDocument("Notes", "two");
  vm().addDocument("Meta", "old", "youtube-metadata");
  const ProjectDocument meta = vm().addDocument("Meta", "new", "youtube-metadata");
  settle();
  std::vector<std::string> contents;
  for (const ProjectDocument& d : vm().documents()) contents.push_back(d.content);
  EXPECT_EQ(contents, (std::vector<std::string>{"new", "two", "one"}));
  vm().removeDocument("not-there");
  EXPECT_EQ(vm().documents().size(), 3u);
  vm().removeDocument(meta.id);
  EXPECT_EQ(vm().documents().size(), 2u);
  EXPECT_EQ(checkpoints, 6);
  settle();
  EXPECT_EQ(steps(), 0);
}

TEST_F(DocumentsTest, RevealWritesIntoThePrivateFolderAndOverwrites) {
  // No file manager runs here: the fallback's notice is recorded, not shown.
  FileManager::setFailureNotice([](const QString&) {});
  ProjectDocument doc = vm().addDocument("Plan/Q3", "# first");
  vm().revealDocumentInFinder(doc);
  const std::optional<std::string> folder = privateTemporaryFolder();
  ASSERT_TRUE(folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::filesystem::path file = std::filesystem::path(*folder) / "Plan-Q3.md";
  EXPECT_EQ(testsupport::readFile(file), "# first");
  doc.content = "# second";
  vm().revealDocumentInFinder(doc);
  EXPECT_EQ(testsupport::readFile(file), "# second");
  EXPECT_FALSE(vm().mediaPanelToast());
}

}  // namespace
}  // namespace tremvalo::test
