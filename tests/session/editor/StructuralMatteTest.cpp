// Solid-colour mattes: the PNG written into the package's media folder,
// the asset imported for it, and the refusals that write nothing.
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include "core/models/Matte.h"
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

// Creates mattes in a project folder that lives as long as one test, then checks the file on disk,
// the library, the manifest and the undo history. The constructor points the view model at that
// folder, which createMatte needs before it will write. The create helper turns the callback call
// into one that returns its result, so tests read top to bottom. mediaFiles lists what really
// reached the disk, for successes and refusals alike.
class StructuralMatteTest : public StructuralTest {
 protected:
  StructuralMatteTest() { vm().setProjectURL(QUrl::fromLocalFile(package_.path())); }

  EditorViewModel::MatteResult create(const std::string& hex, MatteAspect aspect,
                                      std::optional<std::string> name = std::nullopt,
                                      std::optional<std::string> folder = std::nullopt) {
    std::optional<EditorViewModel::MatteResult> result;
    QEventLoop loop;
    // The callback may run before createMatte returns or later from the event loop; storing the
    // result and quitting the loop covers both.
    vm().createMatte(hex, aspect, folder, name, [&](EditorViewModel::MatteResult r) {
      result = std::move(r);
      loop.quit();
    });
    // Quitting a loop that is not yet running has no effect, so waiting after an immediate answer
    // would last until the timeout.
    if (!result) {
      // Ends the wait after 5 seconds, so a callback that never comes fails the test instead of
      // hanging the run.
      QTimer::singleShot(5000, &loop, &QEventLoop::quit);
      loop.exec();
    }
    EXPECT_TRUE(result) << "the matte never finished";
    // A missing result becomes a default failure, which callers can check like any other instead
    // of reading an empty optional.
    return result ? *result : unexpected(EditorViewModel::MatteFailure{});
  }
  // A folder that does not exist lists as empty, so this also works before the first matte is
  // written.
  QStringList mediaFiles() const { return QDir(package_.filePath("media")).entryList(QDir::Files); }

  QTemporaryDir package_;
};

TEST_F(StructuralMatteTest, AMatteIsAnEvenSizedPngInTheMediaFolderImportedAsAnImage) {
  // Counts the checkpoint requests: one matte must ask for exactly one, even though it adds no
  // undo step.
  int checkpoints = 0;
  vm().onProjectCheckpointRequired = [&] { ++checkpoints; };
  EditorViewModel::MatteResult made = create("#FF8000", MatteAspect::nineSixteen, std::nullopt, "folder-1");
  ASSERT_TRUE(made);
  const MediaAssetRef asset = *made;
  EXPECT_EQ(asset->name(), "Matte \u00B7 9:16");
  EXPECT_EQ(asset->type(), ClipType::image);
  // A still has no length of its own, so its duration is 0.
  EXPECT_EQ(asset->duration(), 0);
  EXPECT_FALSE(asset->hasAudio());
  EXPECT_EQ(asset->folderId(), "folder-1");

  const QFileInfo file(asset->url().toLocalFile());
  EXPECT_EQ(file.absolutePath(), QDir(package_.filePath("media")).absolutePath());
  EXPECT_TRUE(file.fileName().startsWith("matte-"));
  EXPECT_TRUE(file.fileName().endsWith(".png"));
  // Six characters of "matte-", eight that vary and four of ".png" make 18.
  EXPECT_EQ(file.fileName().size(), 6 + 8 + 4);
  const QImage image(file.filePath());
  EXPECT_EQ(image.size(), QSize(1080, 1920));
  // PNG is lossless, so the pixel must match exactly: FF, 80 and 00 are 255, 128 and 0.
  EXPECT_EQ(image.pixelColor(5, 5), QColor(255, 128, 0));
  EXPECT_EQ(mediaFiles().size(), 1) << "no temporary file is left behind";

  ASSERT_EQ(vm().mediaAssets().size(), 1u);
  EXPECT_EQ(vm().mediaAssets()[0], asset);
  ASSERT_EQ(vm().mediaManifest().entries.size(), 1u);
  EXPECT_EQ(vm().mediaManifest().entries[0].id, asset->id());
  EXPECT_EQ(checkpoints, 1);
  EXPECT_EQ(steps(), 0) << "a matte is not an undo step";
}

// The default name carries the aspect, or the pixel size for the project's own. Only an absent
// name selects it: an empty string is a given name and is kept.
TEST_F(StructuralMatteTest, NamesComeFromTheAspectUnlessOneIsGiven) {
  struct Row {
    MatteAspect aspect;
    std::optional<std::string> name;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {MatteAspect::project, std::nullopt, "Matte \u00B7 1920\u00D71080"},
      {MatteAspect::twoPointFourOne, std::nullopt, "Matte \u00B7 2.4:1"},
      {MatteAspect::oneOne, "Backdrop", "Backdrop"},
      {MatteAspect::oneOne, "", ""},
  };
  for (const Row& row : rows) {
    // The colour is written here without the leading # and in lower case; both forms are accepted.
    EditorViewModel::MatteResult made = create("00ff00", row.aspect, row.name);
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->name(), row.expected);
  }
  // All four share one colour and two share the aspect as well, so equal mattes are not merged
  // into one file.
  EXPECT_EQ(mediaFiles().size(), 4) << "every matte has a file of its own";
}

// The colour must be hex digits of a full length: five digits are refused, and so is a colour
// name, even one that QColor itself would understand.
TEST_F(StructuralMatteTest, RefusalsWriteNothing) {
  struct Row {
    const char* hex;
    EditorViewModel::MatteFailure::Kind kind;
    const char* message;
  };
  for (const Row& row :
       std::vector<Row>{{"#12345", EditorViewModel::MatteFailure::Kind::renderFailed, "Couldn't render matte image."},
                        {"red", EditorViewModel::MatteFailure::Kind::renderFailed, "Couldn't render matte image."}}) {
    EditorViewModel::MatteResult made = create(row.hex, MatteAspect::project);
    ASSERT_FALSE(made) << row.hex;
    EXPECT_EQ(made.error().kind, row.kind);
    EXPECT_EQ(made.error().message, row.message);
  }
  EXPECT_TRUE(mediaFiles().isEmpty());
  // The colour below is valid, so the missing project is the sole reason for this refusal.
  vm().setProjectURL(std::nullopt);
  EditorViewModel::MatteResult made = create("#000000", MatteAspect::project);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, EditorViewModel::MatteFailure::Kind::noProject);
  EXPECT_EQ(made.error().message, "Open a project before creating a matte.");
  // Checked after all three refusals, so none of them may have left an entry in the library or the
  // manifest.
  EXPECT_TRUE(vm().mediaAssets().empty());
  EXPECT_TRUE(vm().mediaManifest().entries.empty());
}

}  // namespace
}  // namespace tremvalo::test
