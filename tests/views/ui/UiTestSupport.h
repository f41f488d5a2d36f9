#pragma once
// Helpers for looking at what the kit's widgets draw.
#include <QApplication>
#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <memory>

namespace tremvalo::testing {

// A dark window to hold the widget under test, as the editor would.
inline std::unique_ptr<QWidget> darkWindow(QSize size = {320, 120}) {
  auto window = std::make_unique<QWidget>();
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, QColor(10, 10, 10));
  window->setPalette(pal);
  window->setAutoFillBackground(true);
  window->resize(size);
  return window;
}

inline QImage grabImage(QWidget& w) { return w.grab().toImage(); }

inline QColor pixel(const QImage& image, QPoint p) { return image.pixelColor(p); }

// What shows at a point of `child` once its window has painted it over the
// window's ground (a grab of the child alone would leave its ground clear).
inline QColor onScreen(QWidget& child, QPoint local) {
  QWidget* window = child.window();
  return pixel(grabImage(*window), child.mapTo(window, local));
}

// Channel-wise closeness in 8-bit steps.
inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// `over` at `alpha` on top of `under`.
inline QColor blend(const QColor& over, double alpha, const QColor& under) {
  auto mix = [&](int o, int u) { return int(std::lround(o * alpha + u * (1 - alpha))); };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                mix(over.blue(), under.blue()));
}

inline void sendEnter(QWidget& w) {
  QEnterEvent e(QPointF(1, 1), w.mapToGlobal(QPointF(1, 1)), w.mapToGlobal(QPointF(1, 1)));
  QApplication::sendEvent(&w, &e);
}

inline void sendLeave(QWidget& w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(&w, &e);
}

// Long enough for any of the kit's short fades to finish.
inline void waitForFades() { QTest::qWait(320); }

}  // namespace tremvalo::testing
