// Project settings, the details of a library item, the multicam tab and
// the colour field.
#include <QAction>
#include <QClipboard>
#include <QColorDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <cmath>

#include "InspectorFixture.h"
#include "engine/project/ProjectSettingsPresets.h"
#include "views/controls/ColorField.h"
#include "views/controls/MetadataRows.h"
#include "views/controls/TitleTabBar.h"
#include "views/inspector/tabs/AssetDetails.h"
#include "views/inspector/tabs/MulticamTab.h"
#include "views/inspector/tabs/ProjectSettingsPane.h"

namespace tremvalo::inspectortest {
namespace {

TEST(ProjectSettingsPresets, ResolutionsKeepTheAspectAndTruncate) {
  struct Case {
    QualityPreset preset;
    int64_t w, h, newW, newH;
  } cases[] = {{QualityPreset::fullHD, 1279, 720, 1918, 1080}, {QualityPreset::twoK, 1920, 1080, 2560, 1440},
               {QualityPreset::fourK, 1080, 1920, 2160, 3840}, {QualityPreset::fourK, 2560, 1080, 5120, 2160},
               {QualityPreset::hd720, 1080, 1680, 720, 1120},  {QualityPreset::fourK, 1080, 1080, 2160, 2160}};
  for (const Case& c : cases)
    EXPECT_EQ(resolution(c.preset, c.w, c.h), std::pair(c.newW, c.newH)) << c.w << "x" << c.h;
}

TEST(ProjectSettingsPresets, DurationsAndAspectRatiosFormat) {
  struct D {
    double seconds;
    const char* text;
  } durations[] = {{59.5, "1:00"},     {90061, "25:01:01"}, {95, "1:35"},  {0.4, "0:00"},   {2.5, "0:03"},
                   {3599.5, "1:00:00"}, {3599.4, "59:59"},   {7200, "2:00:00"}, {NAN, "\u2014"}};
  for (const D& d : durations) EXPECT_EQ(formatDuration(d.seconds), QString::fromUtf8(d.text)) << d.seconds;
  EXPECT_EQ(formatAspectRatio(1366, 768), "683:384");
  EXPECT_EQ(formatAspectRatio(1920, 1080), "16:9");
  EXPECT_EQ(formatAspectRatio(2560, 1080), "64:27");
  EXPECT_EQ(formatAspectRatio(0, 0), "0:0");
}

class Panes : public InspectorTest {
 protected:
  ProjectSettingsPane* settings() const { return view->currentPane()->findChild<ProjectSettingsPane*>(); }
};

TEST_F(Panes, AnUnsavedProjectShowsItsLengthAndPresetsAreOneStep) {
  load({track("V", ClipType::video, {clip("v", ClipType::video, 0, 90)})}, 3840, 2160);
  show();
  ASSERT_EQ(view->mode(), InspectorView::Mode::project);
  ASSERT_NE(settings(), nullptr);
  EXPECT_EQ(settings()->nameRow(), nullptr);
  EXPECT_EQ(settings()->pathRow(), nullptr);
  EXPECT_EQ(settings()->durationRow()->value(), "0:03");
  EXPECT_EQ(settings()->resolutionRow()->value(), "3840 \u00D7 2160");
  EXPECT_EQ(settings()->aspectRow()->value(), "16:9");

  expectOneStep([&] { choose(settings()->aspectRow()->face(), "9:16"); }, "Change Project Settings");
  EXPECT_EQ(settings()->resolutionRow()->value(), "1080 \u00D7 1920");
  expectOneStep([&] { choose(settings()->resolutionRow()->face(), "4K"); }, "Change Project Settings");
  EXPECT_EQ(settings()->resolutionRow()->value(), "2160 \u00D7 3840");
  ASSERT_TRUE(undo().undo());
  ASSERT_TRUE(undo().undo());
  settle();
  EXPECT_EQ(settings()->resolutionRow()->value(), "3840 \u00D7 2160");
  EXPECT_EQ(settings()->frameRateRow()->value(), "30 fps");
}

TEST_F(Panes, ALibraryItemShowsItsFileAndGenerationFacts) {
  load({});
  QTemporaryDir dir;
  const QString path = dir.filePath("still.png");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1500, 'x'));
  }
  auto image = std::make_shared<MediaAsset>("img", QUrl::fromLocalFile(path), ClipType::image, "Still", 5.0);
  image->setSourceWidth(1920);
  image->setSourceHeight(1080);
  GenerationInput input;
  input.model = "unknown-model";
  input.prompt = "A cat\non a boat";
  image->setGenerationInput(input);
  auto song = asset("song", ClipType::audio);
  song->setSourceWidth(10);
  song->setSourceHeight(10);
  session().setMediaAssets({image, song});
  show();
  session().setSelectedMediaAssetIds({"img"});
  settle();
  auto* details = qobject_cast<AssetDetails*>(view->currentPane());
  ASSERT_NE(details, nullptr);
  EXPECT_NE(view->tabBar(), nullptr) << "an image may be AI-edited";
  EXPECT_EQ(details->row("Type")->value(), "Image");
  EXPECT_EQ(details->row("Dimensions")->value(), "1920 \u00D7 1080");
  EXPECT_EQ(details->row("Duration"), nullptr) << "an image has no length";
  EXPECT_EQ(details->row("Size")->value(), QLocale().formattedDataSize(1500, 2, QLocale::DataSizeSIFormat));
  EXPECT_EQ(details->row("Path")->value(), path);
  EXPECT_EQ(details->row("Model")->value(), "unknown-model");
  EXPECT_EQ(details->row("Aspect Ratio"), nullptr);
  ASSERT_NE(details->copyButton(), nullptr);
  details->copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "A cat\non a boat");
  EXPECT_TRUE(details->copyButton()->copied());
  EXPECT_EQ(details->copyButton()->toolTip(), "Copied");

  // Audio: no tab bar and no picture size, whatever tab was chosen last.
  view->setPreferredAssetTab(InspectorView::AssetTab::ai);
  session().setSelectedMediaAssetIds({"song"});
  settle();
  details = qobject_cast<AssetDetails*>(view->currentPane());
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(view->tabBar(), nullptr);
  EXPECT_EQ(details->row("Dimensions"), nullptr);
  EXPECT_EQ(details->row("Type")->value(), "Audio");
}

TEST_F(Panes, MulticamMembersShowTheirKindMasterAndSync) {
  using Kind = MulticamSource::MemberKind;
  EXPECT_EQ(MulticamTab::syncText({1.234, 0.87, false}), "+1.23s \u00B7 87%");
  EXPECT_EQ(MulticamTab::syncTooltip({1.234, 0.87, false}),
            "Starts 1.23s into the group's clock; matched the master with 87% confidence.");
  EXPECT_EQ(MulticamTab::syncText({-0.5, 0, true}), "-0.50s \u00B7 0%");

  MulticamSource group;
  group.id = "G";
  MulticamSource::Member master{"m1", "media-v", Kind::angle, "Wide", {0, 0, true}};
  MulticamSource::Member lost{"m2", "media-x", Kind::mic, "Lav", {0, 0, false}};
  group.members = {master, lost};
  group.masterMemberId = "m1";
  Clip v = clip("v", ClipType::video, 0, 50);
  v.multicamGroupId = "G";
  load({track("V", ClipType::video, {v})});
  session().setMulticamGroups({group});
  show([] { return true; });
  select({"v"});
  view->setPreferredTab(InspectorView::ClipTab::multicam);
  auto* tab = view->currentPane()->findChild<MulticamTab*>();
  ASSERT_NE(tab, nullptr);
  EXPECT_NE(tab->findChild<QLabel*>("sync"), nullptr) << "a locked member counts as synced";
  QWidget* warning = tab->findChild<QWidget*>("m2")->findChild<QWidget*>("notSynced");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->toolTip(), "Not synced \u2014 unusable as an angle.");
  bool titled = false;
  for (QLabel* l : tab->findChildren<QLabel*>()) titled |= l->text() == "MULTICAM";
  EXPECT_TRUE(titled) << "an unnamed group is titled Multicam";
}

TEST(ColorFields, PicksReachTheLastFieldToOpenTheDialogAndItsOwnColourIsDropped) {
  std::vector<QColor> a, b;
  ColorField fieldA(Qt::red, [&](const QColor& c) { a.push_back(c); }, false);
  ColorField fieldB(Qt::blue, [&](const QColor& c) { b.push_back(c); }, true);
  ColorPanelBridge& bridge = ColorPanelBridge::shared();
  const int dropped = bridge.droppedEchoes();
  fieldA.click();
  ASSERT_NE(bridge.dialog(), nullptr);
  EXPECT_FALSE(bridge.dialog()->testOption(QColorDialog::ShowAlphaChannel));
  EXPECT_EQ(bridge.dialog()->currentColor(), QColor(Qt::red));
  EXPECT_TRUE(a.empty()) << "opening is no pick";
  bridge.dialog()->setCurrentColor(Qt::green);  // the user picks
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], QColor(Qt::green));

  fieldB.click();
  EXPECT_TRUE(bridge.dialog()->testOption(QColorDialog::ShowAlphaChannel));
  EXPECT_EQ(bridge.droppedEchoes(), dropped + 2) << "one echo per opening";
  bridge.dialog()->setCurrentColor(QColor(10, 20, 30));
  EXPECT_EQ(a.size(), 1u) << "A no longer hears the dialog";
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], QColor(10, 20, 30));
  bridge.dialog()->setCurrentColor(QColor(10, 20, 30, 128));
  EXPECT_EQ(b.back().alpha(), 128) << "the opacity reaches the owner";

  // Opening on the colour the dialog already shows drops no pick.
  bridge.dialog()->setCurrentColor(Qt::cyan);
  fieldB.setDisplayColor(Qt::cyan);
  const size_t picks = b.size();
  fieldB.click();
  bridge.dialog()->setCurrentColor(Qt::yellow);
  EXPECT_EQ(b.size(), picks + 1);
  bridge.dialog()->hide();
}

}  // namespace
}  // namespace tremvalo::inspectortest
