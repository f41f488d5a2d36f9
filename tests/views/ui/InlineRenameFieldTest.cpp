#include <gtest/gtest.h>

#include <QLineEdit>
#include <QVBoxLayout>

#include "UiTestSupport.h"
#include "views/ui/AppTheme.h"
#include "views/ui/InlineRenameField.h"

namespace tremvalo {
namespace {

using namespace tremvalo::testing;

enum class Ending { returnKey, escape, ctrlPeriod, focusElsewhere };

// A field renaming "Clip 1" beside another control that can take the focus;
// every outcome is written down in order.
struct RenameFixture : ::testing::Test {
  void SetUp() override {
    window = darkWindow({300, 80});
    auto* layout = new QVBoxLayout(window.get());
    other = new QLineEdit(window.get());
    layout->addWidget(other);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    freshField();
  }
  // A new edit of "Clip 1", focused as it would be on appearing.
  void freshField() {
    delete field;
    outcomes.clear();
    field = new InlineRenameField(
        "Clip 1", "Name", AppTheme::systemFont(13),
        [this](const QString& name) { outcomes.push_back("commit:" + name); },
        [this] { outcomes.push_back("cancel"); }, window.get());
    static_cast<QVBoxLayout*>(window->layout())->insertWidget(0, field);
    field->show();
    // The field takes the focus by itself, one turn after appearing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 10000));
  }
  void end(Ending how) {
    switch (how) {
      case Ending::returnKey: QTest::keyClick(field, Qt::Key_Return); break;
      case Ending::escape: QTest::keyClick(field, Qt::Key_Escape); break;
      case Ending::ctrlPeriod: QTest::keyClick(field, Qt::Key_Period, Qt::ControlModifier); break;
      case Ending::focusElsewhere: other->setFocus(Qt::MouseFocusReason); break;
    }
  }
  std::unique_ptr<QWidget> window;
  InlineRenameField* field = nullptr;
  QLineEdit* other = nullptr;
  std::vector<QString> outcomes;
};

TEST_F(RenameFixture, StartsFromTheOriginalName) {
  EXPECT_EQ(field->text(), "Clip 1");
  EXPECT_EQ(field->placeholderText(), "Name");
  EXPECT_FALSE(field->isFinished());
}

TEST_F(RenameFixture, EachEndingGivesItsOneOutcome) {
  struct Row {
    QString typed;
    Ending ending;
    QString outcome;
  };
  const Row rows[] = {
      {"Clip 1", Ending::returnKey, "cancel"},                // unchanged
      {"   ", Ending::returnKey, "cancel"},                   // only spaces
      {"", Ending::returnKey, "cancel"},
      {"  Intro\t", Ending::returnKey, "commit:Intro"},       // trimmed
      {"Clip 1 ", Ending::returnKey, "cancel"},               // unchanged apart from a space
      {"clip 1", Ending::returnKey, "commit:clip 1"},         // case counts
      {QString("\u00A0Intro\u2003"), Ending::returnKey, "commit:Intro"},  // other space separators
      {"Intro", Ending::focusElsewhere, "commit:Intro"},
      {"Clip 1", Ending::focusElsewhere, "cancel"},
      {"Intro", Ending::escape, "cancel"},                    // changed, still cancelled
      {"Intro", Ending::ctrlPeriod, "cancel"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed.toStdString());
    freshField();
    field->setText(row.typed);
    end(row.ending);
    EXPECT_EQ(outcomes, std::vector<QString>{row.outcome});
    EXPECT_TRUE(field->isFinished());
  }
}

TEST_F(RenameFixture, NothingFollowsTheFirstOutcome) {
  struct Row {
    Ending first;
    QString outcome;
  };
  for (const Row& row : {Row{Ending::returnKey, "commit:Intro"}, Row{Ending::escape, "cancel"},
                         Row{Ending::focusElsewhere, "commit:Intro"}}) {
    freshField();
    field->setText("Intro");
    end(row.first);
    // Whatever else happens to the ended field: keys, focus coming and going,
    // the owner hiding it.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Escape);
    other->setFocus();
    field->hide();
    EXPECT_EQ(outcomes, std::vector<QString>{row.outcome});
  }
}

TEST_F(RenameFixture, TheOwnerHidingTheFieldMidEditCommits) {
  field->setText("Intro");
  field->hide();  // the focus leaves with it
  EXPECT_EQ(outcomes, std::vector<QString>{"commit:Intro"});
}

TEST_F(RenameFixture, AnotherWindowTakingTheKeyboardLeavesTheEditOpen) {
  field->setText("Intro");
  for (Qt::WindowType kind : {Qt::Window, Qt::Dialog, Qt::Tool}) {
    SCOPED_TRACE(int(kind));
    auto elsewhere = darkWindow({200, 60});
    elsewhere->setWindowFlags(kind);
    auto* input = new QLineEdit(elsewhere.get());
    elsewhere->show();
    elsewhere->activateWindow();
    input->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(elsewhere.get()));
    QTest::keyClicks(input, "typed elsewhere");
    elsewhere.reset();  // closing it gives the keyboard back
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(outcomes.empty());
    EXPECT_FALSE(field->isFinished());
    EXPECT_EQ(field->text(), "Intro");
  }
  // Back in its window, the edit ends as usual.
  end(Ending::focusElsewhere);
  EXPECT_EQ(outcomes, std::vector<QString>{"commit:Intro"});
}

TEST_F(RenameFixture, AMomentaryPopupDoesNotEndTheEdit) {
  QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
  QApplication::sendEvent(field, &popup);
  EXPECT_TRUE(outcomes.empty());
  EXPECT_FALSE(field->isFinished());
}

}  // namespace
}  // namespace tremvalo
