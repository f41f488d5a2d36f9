// The number field on its own: scrubbing with its dead zone and modifier
// keys, typed entries, mixed values.
#include <QLineEdit>
#include <cmath>
#include <limits>

#include "InspectorFixture.h"
#include "views/controls/ScrubbableNumberField.h"

namespace tremvalo::inspectortest {
namespace {

using Config = ScrubbableNumberField::Config;

class ScrubField : public ::testing::Test {
 protected:
  ScrubbableNumberField& make(Config config, std::optional<double> value) {
    window = std::make_unique<QWidget>();
    window->resize(200, 40);
    field = new ScrubbableNumberField(std::move(config), window.get());
    field->move(20, 10);
    field->resize(field->sizeHint());
    field->setValue(value);
    field->onChanged = [this](double v) { changed.push_back(v); };
    field->onCommit = [this](double v) { committed.push_back(v); };
    window->show();
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();
    return *field;
  }
  static Config plain() {
    Config c;
    c.lower = -1000;
    c.upper = 1000;
    return c;
  }

  std::unique_ptr<QWidget> window;
  ScrubbableNumberField* field = nullptr;
  std::vector<double> changed;
  std::vector<double> committed;
};

TEST_F(ScrubField, ADragPastThreePixelsScalesWithShiftAndCtrl) {
  struct Case {
    Qt::KeyboardModifiers modifiers;
    double delta;
  } cases[] = {{{}, 4}, {Qt::ShiftModifier, 40}, {Qt::ControlModifier, 0.4},
               {Qt::ShiftModifier | Qt::ControlModifier, 4}, {Qt::AltModifier, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.modifiers));
    make(plain(), 10.0);
    drag(field->scrubArea(), 5, {7, 9}, c.modifiers);
    ASSERT_EQ(changed.size(), 1u) << "2 px moves nothing; the first report carries the dead zone";
    EXPECT_DOUBLE_EQ(changed[0], 10 + c.delta);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_DOUBLE_EQ(committed[0], 10 + c.delta);
    EXPECT_FALSE(field->isEditing());
    changed.clear();
    committed.clear();
  }
}

TEST_F(ScrubField, AShortPressTypesAndABoundStopsTheDrag) {
  Config percent = plain();
  percent.lower = 0;
  percent.upper = 1;
  percent.displayMultiplier = 100;
  percent.valueSuffix = "%";
  make(percent, 0.5);
  EXPECT_EQ(field->displayText(), "50%");
  drag(field->scrubArea(), 5, {8});
  EXPECT_TRUE(field->isEditing()) << "3 px is still a click";
  EXPECT_EQ(field->editor()->text(), "50") << "without the suffix";
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(committed.empty());
  QTest::keyClick(field->editor(), Qt::Key_Escape);
  EXPECT_FALSE(field->isEditing());

  // 10 px at 1 % per pixel is 0.1 of the fraction; beyond the bound the
  // value stays put and the release commits the bound once.
  drag(field->scrubArea(), 5, {15, 70, 90, 100});
  ASSERT_GE(changed.size(), 2u);
  EXPECT_DOUBLE_EQ(changed[0], 0.6);
  EXPECT_DOUBLE_EQ(changed.back(), 1.0);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), 1.0), 1);
  EXPECT_EQ(committed, std::vector<double>{1.0});
}

TEST_F(ScrubField, TypedEntriesParseOnlyFiniteDecimalNumbers) {
  Config percent = plain();
  percent.lower = 0;
  percent.upper = 1;
  percent.displayMultiplier = 100;
  percent.valueSuffix = "%";
  Config scale = percent;  // no upper bound
  scale.lower = 0.01;
  scale.upper = std::numeric_limits<double>::infinity();
  Config one = plain();
  struct Case {
    const Config* config;
    QString text;
    std::optional<double> committed;
  } cases[] = {
      {&percent, "50%", 0.5},   {&percent, " 50\t", 0.5},  {&percent, "50 %", 0.5},  {&one, "1,5", 1.5},
      {&one, "-2.5e1", -25},    {&one, "+.5", 0.5},        {&one, "5000", 1000},     {&scale, "500", 5.0},
      {&one, "abc", {}},        {&one, "", {}},            {&one, "1.2.3", {}},      {&one, "0x10", {}},
      {&one, "nan", {}},        {&one, "-nan", {}},        {&one, "inf", {}},        {&one, "-inf", {}},
      {&one, "infinity", {}},   {&one, "1e999", {}},       {&scale, "inf", {}},      {&scale, "1e999", {}},
      {&scale, "nan%", {}},     {&scale, "0x1p99999", {}}, {&one, "--1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const std::optional<double> parsed = ScrubbableNumberField::parseTypedValue(c.text, *c.config);
    ASSERT_EQ(parsed.has_value(), c.committed.has_value());
    if (parsed) {
      EXPECT_DOUBLE_EQ(*parsed, *c.committed);
      EXPECT_TRUE(std::isfinite(*parsed));
    }
  }
}

TEST_F(ScrubField, ReturnCommitsTheTypedValueAndEscapeDropsIt) {
  make(plain(), 10.0);
  for (auto [key, expected] : {std::pair{Qt::Key_Escape, std::vector<double>{}},
                               std::pair{Qt::Key_Return, std::vector<double>{42}}}) {
    committed.clear();
    drag(field->scrubArea(), 5, {});
    ASSERT_TRUE(field->isEditing());
    field->editor()->selectAll();
    QTest::keyClicks(field->editor(), "42");
    QTest::keyClick(field->editor(), key);
    QCoreApplication::processEvents();
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(committed, expected);
    EXPECT_TRUE(changed.empty()) << "typing reports no live values";
  }
  // Words commit nothing and the old value shows again.
  committed.clear();
  drag(field->scrubArea(), 5, {});
  field->editor()->setText("nan");
  QTest::keyClick(field->editor(), Qt::Key_Return);
  EXPECT_TRUE(committed.empty());
  EXPECT_EQ(field->displayText(), "10");
}

TEST_F(ScrubField, AMixedValueShowsADashAndDoesNotScrub) {
  make(plain(), std::nullopt);
  EXPECT_EQ(field->displayText(), "\u2014");
  EXPECT_EQ(field->scrubArea()->cursor().shape(), Qt::SizeHorCursor);
  drag(field->scrubArea(), 5, {20, 40});
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(committed.empty());
  EXPECT_TRUE(field->isEditing()) << "a press that could not scrub is a click";
  EXPECT_EQ(field->editor()->text(), "");
  field->editor()->setText("7");
  QTest::keyClick(field->editor(), Qt::Key_Return);
  EXPECT_EQ(committed, std::vector<double>{7});
}

TEST_F(ScrubField, OutsideValuesWaitUntilTheScrubEnds) {
  make(plain(), 10.0);
  mouse(field->scrubArea(), QEvent::MouseButtonPress, {5, 5});
  mouse(field->scrubArea(), QEvent::MouseMove, {15, 5});
  field->setValue(99.0);
  EXPECT_EQ(field->displayText(), "20");
  mouse(field->scrubArea(), QEvent::MouseButtonRelease, {15, 5});
  EXPECT_EQ(committed, std::vector<double>{20});
  EXPECT_EQ(field->displayText(), "99");
}

}  // namespace
}  // namespace tremvalo::inspectortest
