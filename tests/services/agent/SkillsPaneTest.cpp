// The skills page: its lists, badges and origin lines over a real store
// in a private HOME and a catalogue read from disk, the draft and rename
// rules, deletion, and the page drawn offscreen (saved as PNGs when
// TREMVALO_SCREENSHOT_DIR is set).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "core/platform/cache/DiskCache.h"
#include "core/platform/json/Json.h"
#include "services/agent/skills/SkillCatalog.h"
#include "services/agent/skills/SkillStore.h"
#include "views/help/StudioWindows.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/SkillsPane.h"
#include "views/settings/SkillsPaneModel.h"

namespace tremvalo::test {
namespace {

namespace fs = std::filesystem;

// The parent folder is created first, as an ofstream does not create folders. Binary mode keeps
// the bytes equal to the string, on which the digests depend.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string skillText(const std::string& name, const std::string& description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n\n## Steps\n1. Do it.\n";
}

// Four skills lie on disk, one for each state the page tells apart. mine is not in the ledger,
// alpha agrees with ledger and catalogue, gamma's file differs from its ledger digest, and delta
// agrees with the ledger while the catalogue has another digest. epsilon exists only in the
// catalogue.
class SkillsPaneTest : public ::testing::Test {
 protected:
  SkillsPaneTest() {
    // HOME has to be set before skillsRoot() is asked for below, or the files would be written
    // under the real home folder.
    qputenv("HOME", home_.path().toUtf8());
    DiskCache::setRootDirectory(cache_.path().toStdString());
    const fs::path root = SkillStore::skillsRoot();
    writeText(root / "mine" / "SKILL.md", skillText("Beta tool", "My own CAPTION helper"));
    writeText(root / "alpha" / "SKILL.md", skillText("alpha", "Current community skill"));
    writeText(root / "gamma" / "SKILL.md", skillText("Gamma", "Edited after install"));
    writeText(root / "delta" / "SKILL.md", skillText("Delta", "Outdated"));
    // The ledger maps a skill id to the digest of the text as installed. Comparing it with the
    // file's digest reveals a local edit, and comparing it with the catalogue's reveals an update.
    Json ledger = {{"alpha", SkillFiles::sha12(skillText("alpha", "Current community skill"))},
                   {"gamma", "000000000000"},
                   {"delta", SkillFiles::sha12(skillText("Delta", "Outdated"))}};
    writeText(root / ".installed.json", ledger.dump());
    Json catalog = Json::array({entry("alpha", "alpha", ledger["alpha"]), entry("delta", "Delta", "111111111111"),
                                entry("epsilon", "Alpha two", "222222222222"), entry("mine", "Mine", "333333333333")});
    writeText(fs::path(site_.path().toStdString()) / "catalog.json", catalog.dump());
    // A file URL lets the catalogue be read without a server. The variable must be in place before
    // the catalogue refreshes.
    qputenv("TREMVALO_SKILLS_BASE", QUrl::fromLocalFile(site_.path()).toString().toUtf8());
    store_ = std::make_unique<SkillStore>();
    store_->reload();
    catalog_ = std::make_unique<SkillCatalog>();
    // Delivers events already queued during construction, before the test body looks at the store.
    QCoreApplication::processEvents();
  }
  static Json entry(const std::string& id, const std::string& name, const Json& sha) {
    return {{"id", id}, {"name", name}, {"description", "d " + id}, {"sha", sha}, {"path", id + "/SKILL.md"}};
  }
  // Waits in an event loop until the refresh has ended, so the tests can read the entries directly
  // afterwards.
  void loadCatalog() {
    auto task = catalog_->refresh();
    QCoro::waitFor(task);
  }
  // Declared before the store and the catalogue, so the folders are destroyed after the objects
  // that use them.
  QTemporaryDir home_, cache_, site_;
  std::unique_ptr<SkillStore> store_;
  std::unique_ptr<SkillCatalog> catalog_;
};

// A trailing "+" marks an item that is not installed, so one list comparison checks order and
// state together.
std::vector<std::string> ids(const std::vector<SkillsPaneModel::CommunityItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id() + (i.isInstalled() ? "" : "+"));
  return out;
}

TEST_F(SkillsPaneTest, ListsBadgesAndOrigins) {
  // Installing the new epsilon fails (nothing served there); the rest stays.
  loadCatalog();
  SkillsPaneModel model(*store_, *catalog_);
  ASSERT_EQ(model.mySkills().size(), 1u);
  EXPECT_EQ(model.mySkills()[0].id, "mine");
  // The order follows the display names without regard to case: alpha, Alpha two, Delta, Gamma. By
  // id epsilon would come after delta. mine has a catalogue entry too but stays out, because the
  // ledger does not know it.
  EXPECT_EQ(ids(model.communityItems()), (std::vector<std::string>{"alpha", "epsilon+", "delta", "gamma"}));
  auto skill = [&](const std::string& id) {
    for (const Skill& s : store_->skills())
      if (s.id == id) return s;
    return Skill{};
  };
  // alpha's origin line ends in its ledger digest, used as the version. gamma and delta show words
  // in its place, and only delta offers an update.
  struct Case {
    const char* id;
    std::optional<SkillsPaneModel::Badge> badge;
    std::string origin;
    bool update;
  } cases[] = {
      {"mine", std::nullopt, "Локальна навичка", false},
      {"alpha", std::nullopt, "Community \u00B7 v" + store_->installed().at("alpha"), false},
      {"gamma", SkillsPaneModel::Badge::modified, "Community \u00B7 modified locally", false},
      {"delta", SkillsPaneModel::Badge::update, "Community \u00B7 update available", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(model.badge(skill(c.id)), c.badge);
    EXPECT_EQ(model.originLine(skill(c.id)), c.origin);
    EXPECT_EQ(model.updateFor(skill(c.id)).has_value(), c.update);
  }

  // The search: capitals match lower case, descriptions count, ids don't.
  model.setQuery("  \t");
  // A query of blanks filters nothing. The four are the skills on disk; epsilon is a catalogue
  // entry and makes no fifth.
  EXPECT_EQ(model.filtered().size(), 4u);
  model.setQuery("CAPTION");
  EXPECT_EQ(model.mySkills().size(), 1u);
  EXPECT_TRUE(model.communityItems().empty());
  model.setQuery("gamma");
  EXPECT_EQ(ids(model.communityItems()), (std::vector<std::string>{"gamma"}));
  // alpha is selected while the query hides it. The choice is remembered and only covered by the
  // fallback, which is why alpha is back as soon as the query is cleared.
  model.select("alpha");
  EXPECT_EQ(model.selected()->id, "gamma") << "a hidden selection falls back to the first match";
  model.setQuery("");
  EXPECT_EQ(model.selected()->id, "alpha");
}

TEST_F(SkillsPaneTest, DraftsRenamesAndDeletion) {
  SkillsPaneModel model(*store_, *catalog_);
  model.select("mine");
  model.enterEdit();
  const fs::path file = SkillStore::skillsRoot() / "mine" / "SKILL.md";
  // The draft is the whole file, front matter included, not just the body.
  EXPECT_EQ(model.draft(), readText(file));
  model.setDraft(skillText("Beta tool", "Rewritten"));
  model.leaveEdit();
  EXPECT_NE(readText(file), skillText("Beta tool", "Rewritten")) << "the eye segment writes nothing";
  model.enterEdit();
  EXPECT_TRUE(model.isDirty()) << "the kept draft comes back";
  // Choosing another skill does two things at once: it writes the pending draft of mine and ends
  // editing.
  model.select("alpha");
  EXPECT_EQ(readText(file), skillText("Beta tool", "Rewritten")) << "a selection change saves the draft";
  EXPECT_FALSE(model.editing());

  model.beginRename();
  // A title of blanks only is dropped on commit, and the old name stays.
  model.setDraftTitle("   ");
  model.commitTitle();
  EXPECT_EQ(model.selected()->name, "alpha");
  model.beginRename();
  model.setDraftTitle("  Alpha prime ");
  model.cancelRename();
  EXPECT_EQ(model.selected()->name, "alpha");
  model.beginRename();
  model.setDraftTitle("  Alpha prime ");
  // The title is trimmed before it is stored. Only the name changes; the id is the folder name and
  // stays alpha, so the selection survives the rename.
  model.commitTitle();
  EXPECT_EQ(model.selected()->name, "Alpha prime");
  EXPECT_EQ(model.selected()->id, "alpha");

  // A new skill is selected at once. The message below names its folder and the button its display
  // name, so the two texts differ.
  model.newSkill();
  EXPECT_EQ(model.selected()->id, "new-skill");
  model.requestDelete();
  EXPECT_EQ(model.deleteMessage(), "This permanently removes ~/.tremvalo/skills/new-skill.");
  EXPECT_EQ(model.deleteButtonLabel(), "Delete \u201CNew skill\u201D");
  model.confirmDelete();
  EXPECT_EQ(model.selected()->id, "alpha") << "the first remaining skill";
}

TEST_F(SkillsPaneTest, TheCopyToastNamesTheAgent) {
  SkillsPaneModel model(*store_, *catalog_);
  model.select("mine");
  model.copySelected(SkillStore::ExternalAgent::codex);
  ASSERT_TRUE(model.copyToast());
  EXPECT_EQ(model.copyToast()->agentLabel, "Codex");
  // The copy lands under the fixture's HOME, which abbreviatingHome() shows as "~"; the folder
  // name gets a prefix in front of the skill id.
  EXPECT_EQ(SkillsPaneModel::abbreviatingHome(model.copyToast()->location.string()),
            "~/.codex/skills/tremvalo-mine");
  model.clearToast();
  EXPECT_FALSE(model.copyToast());
}

TEST_F(SkillsPaneTest, ThePageDraws) {
  loadCatalog();
  SkillsPane pane(*store_, *catalog_);
  pane.resize(900, 620);
  pane.show();
  // Lets the pending show and layout events run before the page is grabbed; the same is done after
  // each change of the model.
  QCoreApplication::processEvents();
  pane.model().select("delta");
  QCoreApplication::processEvents();
  const QImage view = pane.grab().toImage();
  EXPECT_FALSE(view.isNull());
  auto* copy = pane.findChild<QToolButton*>(QStringLiteral("SkillCopyMenu"));
  // Stops the test here if the button is not found, since the next line dereferences it.
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->toolTip(), QString::fromUtf8("Додати цю навичку агенту"));
  pane.model().enterEdit();
  QCoreApplication::processEvents();
  const QImage edit = pane.grab().toImage();
  // No reference picture is needed: it is enough that switching to the editor changes what is
  // drawn.
  EXPECT_NE(view, edit);
  const QString out = qEnvironmentVariable("TREMVALO_SCREENSHOT_DIR");
  if (!out.isEmpty()) {
    view.save(QDir(out).filePath("skills-view.png"));
    edit.save(QDir(out).filePath("skills-edit.png"));
  }
}

TEST_F(SkillsPaneTest, TheSettingsWindowShowsItOnTheSkillsPage) {
  installStudioWindows();
  // The registration above must come first, as the controller builds the page from what was
  // registered. The widget has no parent here, so the unique_ptr owns it.
  std::unique_ptr<QWidget> page(SettingsWindowController::makeRegisteredPane(SettingsTab::skills));
  EXPECT_NE(dynamic_cast<SkillsPane*>(page.get()), nullptr);
}

}  // namespace
}  // namespace tremvalo::test

// "--show-pane": the page on its own over the shared store and catalogue,
// seeded as start-up seeds, for trying it by hand under a real X server
// until the settings window hosts it.
int main(int argc, char** argv) {
  const bool showPane = argc > 1 && std::string(argv[1]) == "--show-pane";
  // Qt picks its platform when the QApplication is built, so this has to come before it. A
  // platform set by the caller wins, and the hand-run page keeps the real display.
  if (!showPane && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (showPane) {
    // Seeding precedes the pane, so the shared store already has its skills when the page is
    // built.
    tremvalo::SkillStore::shared().seedBundled();
    tremvalo::SkillsPane pane;
    pane.setStyleSheet("background: #1e1e1e;");
    pane.resize(1100, 720);
    pane.show();
    return app.exec();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
