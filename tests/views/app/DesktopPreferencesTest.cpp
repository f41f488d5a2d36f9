#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>

#include "FakeTools.h"
#include "views/app/DesktopPreferences.h"
#include "views/ui/ReduceMotion.h"

namespace tremvalo {
namespace {

TEST(DesktopPreferences, GnomesAnimationSwitchIsReadWithoutHoldingUpTheStart) {
  const struct {
    const char* script;
    bool reduced;
  } cases[] = {
      {"sleep 0.3; echo false", true},
      {"sleep 0.3; echo true", false},
      {"sleep 0.3; echo false; exit 1", false},  // a failing read says nothing
      {"sleep 5; echo false", false},            // too slow: killed, motion stays on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    testing::FakeTools tools;
    tools.add("gsettings", c.script);
    setReduceMotionEnabled(false);
    DesktopPreferences::readReduceMotion();
    // Back before the child has answered.
    EXPECT_FALSE(reduceMotionEnabled());
    // Past the answer, or past the time-out of a child that hangs: the
    // child's process object goes once it has been read.
    ASSERT_TRUE(QTest::qWaitFor([] { return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(); }, 60000));
    EXPECT_EQ(reduceMotionEnabled(), c.reduced);
    EXPECT_EQ(tools.calls("gsettings"), QStringList{"get org.gnome.desktop.interface enable-animations"});
  }
  setReduceMotionEnabled(false);
}

TEST(DesktopPreferences, KdesAnimationSpeedIsReadFirst) {
  testing::FakeTools tools;
  tools.add("gsettings", "echo true");
  const QString kdeglobals =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kdeglobals");
  QFile file(kdeglobals);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[KDE]\nAnimationDurationFactor=0\n");
  file.close();
  setReduceMotionEnabled(false);
  DesktopPreferences::readReduceMotion();
  EXPECT_TRUE(reduceMotionEnabled());
  EXPECT_TRUE(tools.calls("gsettings").isEmpty());
  QFile::remove(kdeglobals);
  setReduceMotionEnabled(false);
}

}  // namespace
}  // namespace tremvalo
