#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QWheelEvent>

#include "UiTestSupport.h"
#include "views/ui/MouseWheelHorizontalScroll.h"
#include "views/ui/ViewSkillsButton.h"

namespace tremvalo {
namespace {

using namespace tremvalo::testing;
using Scroll = MouseWheelHorizontalScroll;

// Owned by the application: a device must not outlive it.
const QPointingDevice& touchpad() {
  static const QPointingDevice* device = new QPointingDevice("test touchpad", 9001, QInputDevice::DeviceType::TouchPad,
                                      QPointingDevice::PointerType::Finger,
                                      QInputDevice::Capability::Position |
                                          QInputDevice::Capability::Scroll |
                                          QInputDevice::Capability::PixelScroll,
                                      5, 0, QString(), QPointingDeviceUniqueId(), qApp);
  return *device;
}

const QPointingDevice& preciseMouse() {
  static const QPointingDevice* device = new QPointingDevice("test precise mouse", 9002, QInputDevice::DeviceType::Mouse,
                                      QPointingDevice::PointerType::Generic,
                                      QInputDevice::Capability::Position |
                                          QInputDevice::Capability::Scroll |
                                          QInputDevice::Capability::PixelScroll,
                                      1, 3, QString(), QPointingDeviceUniqueId(), qApp);
  return *device;
}

QWheelEvent wheel(QPoint angle, QPoint pixels = {}, const QPointingDevice* device = nullptr,
                  Qt::ScrollPhase phase = Qt::NoScrollPhase) {
  if (!device) device = QPointingDevice::primaryPointingDevice();
  return QWheelEvent(QPointF(5, 5), QPointF(5, 5), pixels, angle, Qt::NoButton, Qt::NoModifier,
                     phase, false, Qt::MouseEventNotSynthesized, device);
}

TEST(MouseWheelHorizontalScroll, ClassicWheelTurnsSidewaysAndPreciseDevicesPass) {
  struct Row {
    const char* name;
    QPoint angle, pixels;
    const QPointingDevice* device;
    Qt::ScrollPhase phase;
    std::optional<std::pair<QPoint, QPoint>> sideways;  // angle, pixels
  };
  const Row rows[] = {
      {"down", {0, -120}, {}, nullptr, Qt::NoScrollPhase, {{{-120, 0}, {0, 0}}}},
      {"up", {0, 240}, {}, nullptr, Qt::NoScrollPhase, {{{240, 0}, {0, 0}}}},
      {"horizontal part replaced", {30, -120}, {7, -40}, nullptr, Qt::NoScrollPhase,
       {{{-120, 0}, {-40, 0}}}},
      {"purely horizontal", {120, 0}, {}, nullptr, Qt::NoScrollPhase, {{{0, 0}, {0, 0}}}},
      {"touchpad", {0, -120}, {0, -15}, &touchpad(), Qt::NoScrollPhase, std::nullopt},
      {"pixel-scrolling mouse", {0, -120}, {0, -15}, &preciseMouse(), Qt::NoScrollPhase,
       std::nullopt},
      {"gesture phase", {0, -120}, {}, nullptr, Qt::ScrollUpdate, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QWheelEvent event = wheel(row.angle, row.pixels, row.device, row.phase);
    auto out = Scroll::horizontal(event);
    ASSERT_EQ(out != nullptr, row.sideways.has_value());
    if (!out) continue;
    EXPECT_EQ(out->angleDelta(), row.sideways->first);
    EXPECT_EQ(out->pixelDelta(), row.sideways->second);
    EXPECT_EQ(out->position(), event.position());
  }
}

// Records the wheel events a widget receives.
struct WheelRecorder : QWidget {
  std::vector<QPoint> angles;
  void wheelEvent(QWheelEvent* e) override {
    angles.push_back(e->angleDelta());
    e->accept();
  }
};

TEST(MouseWheelHorizontalScroll, RewritesTheWholeApplicationOnlyWhileThePointerIsInside) {
  auto stripWindow = darkWindow();
  auto* strip = new QWidget(stripWindow.get());
  auto* modifier = mouseWheelScrollsHorizontally(strip);
  WheelRecorder elsewhere;  // another window of the application
  stripWindow->show();
  elsewhere.show();

  auto send = [&] {
    QWheelEvent e = wheel({0, -120});
    QApplication::sendEvent(&elsewhere, &e);
  };

  send();
  EXPECT_FALSE(modifier->isMonitoring());
  sendEnter(*strip);
  EXPECT_TRUE(modifier->isMonitoring());
  sendEnter(*strip);  // a second enter adds no second monitor
  send();
  sendLeave(*strip);
  EXPECT_FALSE(modifier->isMonitoring());
  send();

  EXPECT_EQ(elsewhere.angles, (std::vector<QPoint>{{0, -120}, {-120, 0}, {0, -120}}));

  // Taken off screen under the pointer, the monitor goes too.
  sendEnter(*strip);
  strip->hide();
  EXPECT_FALSE(modifier->isMonitoring());
}

TEST(MouseWheelHorizontalScroll, TheSidewaysEventClimbsToTheParentThatScrolls) {
  auto window = darkWindow();
  auto* scroller = new WheelRecorder;
  scroller->setParent(window.get());
  auto* child = new QWidget(scroller);  // ignores wheels, as a tab label would
  mouseWheelScrollsHorizontally(scroller);
  window->show();
  sendEnter(*scroller);
  QWheelEvent e = wheel({0, 120});
  QApplication::sendEvent(child, &e);
  EXPECT_EQ(scroller->angles, std::vector<QPoint>{QPoint(120, 0)});
}

TEST(ViewSkillsButton, IsAQuietUnfocusableIconButton) {
  ViewSkillsButton button;
  EXPECT_EQ(button.size(), QSize(20, 20));
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(button.toolTip(), QString::fromUtf8("Переглянути навички"));
}

}  // namespace
}  // namespace tremvalo
