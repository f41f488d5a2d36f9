// The caption look editor on real widgets (offscreen): typed values, the
// centre snap and guides, the fills, the case menu and the gallery.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "views/controls/ColorField.h"
#include "views/controls/FontPickerField.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/controls/TextControls.h"
#include "views/controls/captions/CaptionAnimatedPreview.h"
#include "views/controls/captions/CaptionPresetGallery.h"
#include "views/media/captions/CaptionDesignSections.h"

using namespace tremvalo;
using P = TextAnimation::Preset;

namespace {

// Sends a press and a release at the middle of the widget straight to it. The release reports no
// held button, as a real one does.
void click(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, w->mapTo(w->window(), at.toPoint()), w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
}

// Goes the way a user does: a click on the scrub area opens the editor, and Return commits the
// text. A failed assertion here leaves this helper and not the calling test.
void typeInto(ScrubbableNumberField* field, const QString& text) {
  click(field->scrubArea());
  ASSERT_TRUE(field->isEditing());
  field->editor()->setText(text);
  QTest::keyClick(field->editor(), Qt::Key_Return);
}

// Shows the sections in a window and records the design they report. The callback captures this,
// so an Editor must stay where it was built and not be copied.
struct Editor {
  Editor() : view(1920, 1080) {
    view.resize(320, 900);
    view.show();
    view.onChange = [this](const CaptionDesign& d) {
      last = d;
      ++changes;
    };
  }
  CaptionDesignSections view;
  // Holds default values until the first reported change, so a test reads it after an edit.
  CaptionDesign last;
  int changes = 0;
};

TEST(CaptionDesignSections, StartsWithOnlyPlacementOpen) {
  CaptionDesignSections bare(1920, 1080);
  EXPECT_FALSE(bare.isStyleExpanded());
  EXPECT_FALSE(bare.isAnimationExpanded());
  EXPECT_TRUE(bare.isPlacementExpanded());
}

// Values less than 0.02 from the middle snap to 0.5, and those at exactly 0.02 stay. 49 and 51 are
// 0.01 away and snap, 48 and 52 don't, and the direct call with 0.4801 snaps from 0.0199 away.
TEST(CaptionDesignSections, CentreSnapsToTheMiddleAndShowsItsGuide) {
  struct Row {
    QString typed;
    double stored;
    bool guide;
  } rows[] = {{"48", 0.48, false}, {"49", 0.5, true}, {"51", 0.5, true}, {"52", 0.52, false}, {"50%", 0.5, true}};
  // One editor serves all rows, so a guide shown for 51 also has to go away again for 52.
  Editor e;
  for (const Row& r : rows) {
    typeInto(e.view.xField(), r.typed);
    EXPECT_DOUBLE_EQ(e.last.center.x(), r.stored) << r.typed.toStdString();
    EXPECT_EQ(e.view.showsVerticalGuide(), r.guide) << r.typed.toStdString();
    // Only x has been moved. Its guide is the vertical line, and y must not bring up the
    // horizontal one.
    EXPECT_FALSE(e.view.showsHorizontalGuide());
  }
  typeInto(e.view.yField(), "51");
  EXPECT_DOUBLE_EQ(e.last.center.y(), 0.5);
  EXPECT_TRUE(e.view.showsHorizontalGuide());
  EXPECT_EQ(e.view.preview()->inputs().center, e.last.center);
  EXPECT_EQ(CaptionDesignSections::snapCenter(0.52), 0.52);
  EXPECT_EQ(CaptionDesignSections::snapCenter(0.4801), 0.5);
}

TEST(CaptionDesignSections, SizeIsClampedAndLeavesScaleAlone) {
  Editor e;
  // The scale is set to something other than the default, so a size edit that reset or folded it
  // in would show.
  CaptionDesign d;
  d.style.fontScale = 1.5;
  e.view.setDesign(d);
  // The size is held between 12 and 300: 8 becomes 12 and 400 becomes 300, and the field shows the
  // stored value and not the typed one.
  typeInto(e.view.sizeField(), "8");
  EXPECT_EQ(e.last.style.fontSize, 12);
  typeInto(e.view.sizeField(), "400");
  EXPECT_EQ(e.last.style.fontSize, 300);
  EXPECT_EQ(e.view.sizeField()->displayText(), "300 pt");
  EXPECT_EQ(e.last.style.fontScale, 1.5);
}

TEST(CaptionDesignSections, FillsKeepTheirColourWhenOff) {
  Editor e;
  CaptionDesign d;
  d.style.background = {true, {0.2, 0.3, 0.4, 0.5}};
  e.view.setDesign(d);
  EXPECT_TRUE(e.view.backgroundColor()->isEnabled());
  e.view.backgroundSwitch()->click();
  EXPECT_FALSE(e.last.style.background.enabled);
  // The switch changes only the enabled flag. If it dropped the colour, switching the fill on
  // again would lose the user's choice.
  EXPECT_EQ(e.last.style.background.color, (TextStyle::RGBA{0.2, 0.3, 0.4, 0.5}));
  EXPECT_FALSE(e.view.backgroundColor()->isEnabled());
  e.view.backgroundSwitch()->click();
  EXPECT_TRUE(e.last.style.background.enabled);
  EXPECT_TRUE(e.view.backgroundColor()->isEnabled());
  e.view.borderSwitch()->click();
  EXPECT_TRUE(e.last.style.border.enabled);
}

TEST(CaptionDesignSections, FontPreviewStaysWhenTheMenuIsCancelled) {
  Editor e;
  // Calls the picker's callback directly, as hovering over a font would. The preview already
  // changes the design, and cancelling doesn't take it back.
  e.view.fontField()->onPreview("Nimbus Sans");
  EXPECT_EQ(e.last.style.fontName, "Nimbus Sans");
  EXPECT_EQ(e.view.preview()->inputs().style.fontName, "Nimbus Sans");
  // Calling an empty std::function throws, so the callback is tested first.
  if (e.view.fontField()->onCancel) e.view.fontField()->onCancel();
  EXPECT_EQ(e.view.design().style.fontName, "Nimbus Sans");
  e.view.traitButtons()->onItalic(true);
  EXPECT_TRUE(e.last.style.isItalic);
}

TEST(CaptionDesignSections, CaseMenuChangesTheCaseButNotTheSample) {
  Editor e;
  e.view.caseMenu()->click();
  QMenu* menu = e.view.caseMenu()->openMenu();
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Авто", "ВЕЛИКІ ЛІТЕРИ", "малі літери"}));
  // The actions were compared with the expected titles above, so index 1 is known to be the
  // upper-case entry.
  menu->actions()[1]->trigger();
  menu->close();
  EXPECT_EQ(e.last.textCase, CaptionCase::upper);
  EXPECT_EQ(e.view.caseMenu()->faceText(), "ВЕЛИКІ ЛІТЕРИ");
  // The case is handed on as a setting of the design; the sample text given to the preview stays
  // as it was.
  EXPECT_EQ(e.view.preview()->inputs().text, CaptionDesignSections::kSampleText);
}

TEST(CaptionDesignSections, HighlightRowFollowsWordPresets) {
  Editor e;
  e.view.gallery()->tile(P::highlightPop)->onClick();
  EXPECT_EQ(e.last.animationPreset, P::highlightPop);
  EXPECT_TRUE(e.view.showsHighlightRow());
  // Starts from the last reported design so that the chosen preset is kept while the highlight
  // colour changes.
  CaptionDesign d = e.last;
  d.animationHighlight = {0.1, 0.2, 0.3, 1};
  e.view.setDesign(d);
  e.view.gallery()->tile(P::typewriter)->onClick();
  EXPECT_FALSE(e.view.showsHighlightRow());
  // The typewriter preset hides the highlight row but must keep its colour, so going back to a
  // word preset finds it again.
  EXPECT_EQ(e.last.animationHighlight, (TextStyle::RGBA{0.1, 0.2, 0.3, 1}));
  EXPECT_EQ(e.view.preview()->inputs().preset, P::typewriter);
}

TEST(CaptionDesignSections, PreviewPictureKeepsTheCanvasShape) {
  struct Row {
    int width, height;
    QSizeF canvas;
    bool portrait;
  } rows[] = {{1920, 1080, {1920, 1080}, false}, {1080, 1920, {1080, 1920}, true}, {0, 0, {1, 1}, false}};
  for (const Row& r : rows) {
    CaptionDesignSections view(r.width, r.height);
    view.resize(300, 700);
    view.show();
    // The picture gets its size from the layout, so pending events have to run before it is
    // measured.
    QApplication::processEvents();
    EXPECT_EQ(view.preview()->inputs().canvas, r.canvas);
    const QSize pic = view.preview()->size();
    EXPECT_LE(view.previewBox()->height(), 150);
    EXPECT_EQ(pic.height() > pic.width(), r.portrait) << pic.width() << "x" << pic.height();
  }
}

}  // namespace
