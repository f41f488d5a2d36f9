// The Content, Animate, Audio and AI Edit tabs on real clips through the
// document's undo manager: shared values, live changes, one named step per
// gesture whose undo and redo restore the exact JSON.
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "InspectorFixture.h"
#include "views/controls/ColorField.h"
#include "views/controls/FontPickerField.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/controls/TextControls.h"
#include "views/controls/captions/CaptionPresetGallery.h"
#include "views/inspector/tabs/AIEditTab.h"
#include "views/inspector/tabs/AudioTab.h"
#include "views/inspector/tabs/TextAnimateTab.h"
#include "views/inspector/tabs/TextTab.h"

namespace tremvalo::inspectortest {
namespace {

// Drives the tabs as a user would, through clicks, drags and typed text, then reads the clips back
// from the session by id. A test loads tracks, shows the view and selects clips, and only then
// fetches a tab, because the lookup goes through the pane that is current at that moment. Edits
// run inside expectOneStep, which also takes the step's expected name. The edited state is in
// place again when it returns, so later lines assert on it and build on it.
class TextAudioTabsTest : public InspectorTest {
 protected:
  // Finds the tab by type in the current pane. A missing tab is reported with EXPECT because
  // ASSERT macros need a function that returns void. Call it again after a change of selection
  // instead of keeping the old reference.
  template <class T>
  T& tab() {
    T* t = view->currentPane()->findChild<T*>();
    EXPECT_NE(t, nullptr);
    return *t;
  }
  // A press at 5 with no moves counts as a click and opens the field's editor, whereas a drag with
  // moves scrubs. Return commits the text. The ASSERT leaves this helper only, so the calling test
  // runs on after a failure.
  void type(ScrubbableNumberField* field, const QString& text) {
    drag(field->scrubArea(), 5, {});
    ASSERT_TRUE(field->isEditing());
    field->editor()->setText(text);
    QTest::keyClick(field->editor(), Qt::Key_Return);
  }
  // A colour picked in the shared dialog after clicking the well.
  static void pick(ColorField* well, const QColor& color) {
    well->click();
    ColorPanelBridge::shared().dialog()->setCurrentColor(color);
  }
  Clip textClip(const std::string& id, int64_t start, double size) {
    Clip c = clip(id, ClipType::text, start, 60);
    TextStyle style;
    style.fontSize = size;
    c.textStyle = style;
    return c;
  }
};

// The sizes 96 and 48 differ, so the field shows a dash until an edit gives both clips the same
// value.
TEST_F(TextAudioTabsTest, SizeScrubOverTwoClipsIsOneStepAndRefitsBoth) {
  load({track("T", ClipType::text, {textClip("a", 0, 96), textClip("b", 60, 48)})});
  show();
  select({"a", "b"});
  view->setPreferredTab(InspectorView::ClipTab::text);
  TextTab& t = tab<TextTab>();
  EXPECT_EQ(t.sizeField()->displayText(), "\u2014");
  EXPECT_FALSE(t.contentField()->isEnabled()) << "words are edited for one clip at a time";
  // Must be read before the first edit, as the check below compares the refitted box with it.
  const double widthBefore = clipNamed("a").transform.width;
  expectOneStep([&] { type(t.sizeField(), "72"); }, "Change Clip Property");
  EXPECT_EQ(clipNamed("b").textStyle->fontSize, 72);
  EXPECT_NE(clipNamed("a").transform.width, widthBefore) << "the box follows the text";
  // Three moves send three live values, yet the whole gesture may record one step. The exact size
  // is left open: it only has to grow past 72 and match on both clips.
  expectOneStep([&] { drag(t.sizeField()->scrubArea(), 5, {20, 60, 100}); }, "Change Clip Property");
  EXPECT_GT(clipNamed("a").textStyle->fontSize, 72);
  EXPECT_EQ(clipNamed("a").textStyle->fontSize, clipNamed("b").textStyle->fontSize);

  // Typed sizes are clamped: 500 is stored as 300.
  expectOneStep([&] { type(t.sizeField(), "500"); }, "Change Clip Property");
  EXPECT_EQ(clipNamed("b").textStyle->fontSize, 300);
  // The field works in percent and the clip in fractions, so 50 becomes 0.5.
  expectOneStep([&] { type(t.opacityField(), "50"); }, "Change Clip Property");
  EXPECT_EQ(clipNamed("a").opacity, 0.5);
  expectOneStep([&] { t.traitButtons()->italicButton()->click(); }, "Change Clip Property");
  EXPECT_TRUE(clipNamed("b").textStyle->isItalic);
}

TEST_F(TextAudioTabsTest, ColoursWithinTheDebounceAreOneStepAndFontPreviewsRevert) {
  load({track("T", ClipType::text, {textClip("a", 0, 96)})});
  show();
  select({"a"});
  TextTab& t = tab<TextTab>();
  const std::string before = json();
  expectOneStep(
      [&] {
        // Three picks in a row, with no wait between them, fall within one debounce period. The
        // last one wins, hence pure blue below.
        for (const QColor& c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) pick(t.colorField(), c);
        // Must stay inside the lambda: the wait outlasts the debounce, so the step exists before
        // expectOneStep looks for it.
        QTest::qWait(600);
      },
      "Change Clip Property");
  EXPECT_EQ(clipNamed("a").textStyle->color, (TextStyle::RGBA{0, 0, 1, 1}));

  // Taken after the colour step, so that the previews are measured against a clip that already has
  // an edit and a named step behind it.
  const QString previous = undo().undoActionName();
  const std::string beforeFonts = json();
  t.fontField()->onPreview("DejaVu Sans");
  t.fontField()->onPreview("Nimbus Mono PS");
  EXPECT_EQ(clipNamed("a").textStyle->fontName, "Nimbus Mono PS") << "previews change the clip live";
  // Escape: the menu hides without a choice.
  t.fontField()->face()->click();
  QMenu* menu = t.fontField()->openMenu();
  ASSERT_NE(menu, nullptr);
  menu->hide();
  // Lets the event loop turn after the menu hides, so the revert has happened before the JSON is
  // compared.
  QTest::qWait(20);
  EXPECT_EQ(json(), beforeFonts);
  EXPECT_EQ(undo().undoActionName(), previous) << "no step";
}

TEST_F(TextAudioTabsTest, TypingIsOneStepWhenEditingEnds) {
  load({track("T", ClipType::text, {textClip("a", 0, 96)})});
  show();
  select({"a"});
  TextTab& t = tab<TextTab>();
  t.contentField()->setFocus();
  t.contentField()->moveCursor(QTextCursor::End);
  // Settles the focus change before the measured gesture begins.
  QCoreApplication::processEvents();
  expectOneStep(
      [&] {
        QTest::keyClicks(t.contentField(), " world");
        // Losing focus is what ends the edit. Without it inside the lambda the typed letters would
        // not yet be a finished step.
        t.contentField()->clearFocus();
      },
      "Change Clip Property");
  EXPECT_EQ(clipNamed("a").textContent, "Hello world");
}

TEST_F(TextAudioTabsTest, AnimationReachesTheWholeCaptionGroup) {
  Clip a = textClip("a", 0, 96), b = textClip("b", 60, 96), c = textClip("c", 120, 96);
  // Clips a and b share a group and c has none, so selecting a alone must target a and b and leave
  // c untouched.
  a.captionGroupId = b.captionGroupId = "G";
  load({track("T", ClipType::text, {a, b, c})});
  show();
  select({"a"});
  view->setPreferredTab(InspectorView::ClipTab::textAnimate);
  QCoreApplication::processEvents();
  TextAnimateTab& t = tab<TextAnimateTab>();
  EXPECT_EQ(t.targetIds(), (std::vector<std::string>{"a", "b"}));
  // isVisibleTo asks whether the row would show if the tab did, so the answer doesn't depend on
  // the tab's own window being visible.
  EXPECT_FALSE(t.highlightRow()->isVisibleTo(&t));
  expectOneStep([&] { t.gallery()->tile(TextAnimation::Preset::highlightPop)->onClick(); }, "Change Clip Property");
  EXPECT_EQ(clipNamed("b").textAnimation->preset, TextAnimation::Preset::highlightPop);
  // Choosing the preset also fills in a word length of 6 frames, on the clip that was not selected
  // too.
  EXPECT_EQ(clipNamed("b").textAnimation->perWordFrames, 6);
  EXPECT_FALSE(clipNamed("c").textAnimation);
  EXPECT_TRUE(t.highlightRow()->isVisibleTo(&t));
  expectOneStep([&] { t.gallery()->tile(TextAnimation::Preset::none)->onClick(); }, "Change Clip Property");
  EXPECT_FALSE(clipNamed("a").textAnimation) << "none removes the animation";
}

TEST_F(TextAudioTabsTest, VolumeFadesAndDenoise) {
  Clip loud = clip("l", ClipType::audio, 0, 90), quiet = clip("q", ClipType::audio, 90, 90);
  // Half volume here makes the pair's volumes differ, which gives the dash below. The third clip
  // at zero has no finite level in decibels and reads as minus infinity.
  quiet.volume = 0.5;
  Clip silent = clip("s", ClipType::audio, 180, 90);
  silent.volume = 0;
  load({track("A", ClipType::audio, {loud, quiet, silent})});
  show();
  select({"s"});
  EXPECT_EQ(tab<AudioTab>().volumeField()->displayText(), "-∞ dB");
  select({"l", "q"});
  AudioTab& t = tab<AudioTab>();
  EXPECT_EQ(t.volumeField()->displayText(), "\u2014");
  // The field takes decibels and the clip stores a linear factor: 0 dB is 10^(0/20) = 1.0.
  expectOneStep([&] { type(t.volumeField(), "0"); }, "Change Volume");
  EXPECT_EQ(clipNamed("q").volume, 1.0);
  // The fade is typed in seconds: 0.15 s at 30 frames a second is 4.5 frames, stored as 5.
  expectOneStep([&] { type(t.fadeInField(), "0.15"); }, "Change Fade In");
  EXPECT_EQ(clipNamed("l").fadeInFrames, 5) << "4.5 frames round away from zero";

  EXPECT_FALSE(t.strengthField()->isVisibleTo(&t));
  expectOneStep([&] { t.denoiseSwitch()->click(); }, "Enable Denoise");
  // Switching denoise on starts at a strength of 0.6, and the strength field appears only from
  // then on.
  EXPECT_DOUBLE_EQ(clipNamed("q").denoiseAmount(), 0.6);
  AudioTab& on = tab<AudioTab>();
  ASSERT_TRUE(on.strengthField()->isVisibleTo(&on));
  // A comma is accepted as the decimal mark: 12,5 percent is stored as 0.125.
  expectOneStep([&] { type(on.strengthField(), "12,5"); }, "Change Denoise Strength");
  EXPECT_DOUBLE_EQ(clipNamed("l").denoiseAmount(), 0.125);

  session().setDenoiseFailed({"media-l|v1"});
  // The tab picks up the failure when the event loop turns, so the line can't be checked before
  // this.
  QCoreApplication::processEvents();
  EXPECT_TRUE(on.failedLine()->isVisibleTo(&on));
  expectOneStep([&] { type(on.strengthField(), "45"); }, "Change Denoise Strength");
  EXPECT_TRUE(session().denoiseFailed().empty()) << "a new strength tries the bake again";
}

TEST_F(TextAudioTabsTest, TheAIEditTabWithTheEmptyCatalogue) {
  Clip v = clip("v", ClipType::video, 0, 150);
  v.trimStartFrame = 30;
  v.speed = 2.0;
  load({track("V", ClipType::video, {v})});
  show();
  select({"v"});
  view->setPreferredTab(InspectorView::ClipTab::ai);
  QCoreApplication::processEvents();
  AIEditTab& t = tab<AIEditTab>();
  ASSERT_TRUE(t.trimmedSourceIfEnabled());
  // The source length follows from duration and speed: 150 timeline frames at speed 2 consume 300
  // source frames. The trim of 30 frames at the start is not taken off. At 30 frames a second that
  // makes the 10 seconds expected next.
  EXPECT_EQ(t.trimmedSourceIfEnabled()->sourceFramesConsumed, 300);
  EXPECT_EQ(t.effectiveDurationOverride(), 10.0);
  EXPECT_EQ(t.row(EditAction::generateMusic)->line->text(), "Sonilo model not available");
  EXPECT_EQ(t.row(EditAction::rerun)->line->text(), "Only available for AI-generated media");
  EXPECT_EQ(t.row(EditAction::edit)->line->text(), "Transform with a prompt or motion reference");
  EXPECT_FALSE(t.row(EditAction::upscale)->trigger->isEnabled()) << "signed out";
  EXPECT_EQ(t.row(EditAction::upscale)->trigger->toolTip(), "Sign in to upscale");
  // Calls the action directly, past the row's button, to show that it leaves the panel closed by
  // itself.
  t.present(EditAction::edit);
  EXPECT_FALSE(session().showGenerationPanel()) << "no edit model: nothing happens";
}

}  // namespace
}  // namespace tremvalo::inspectortest
