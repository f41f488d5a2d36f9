// The Adjust tab's controls on real widgets with real mouse events: the
// slider, the colour wheel pad and picture, and the two curve editors'
// gestures, reporting rules and histogram requests.
#include <QApplication>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include "InspectorFixture.h"
#include "views/controls/adjust/AdjustSlider.h"
#include "views/controls/adjust/ColorWheelPad.h"
#include "views/controls/adjust/CurveEditorView.h"
#include "views/controls/adjust/CurvePlot.h"
#include "views/controls/adjust/HueCurveEditorView.h"

namespace tremvalo::inspectortest {
namespace {

struct Calls {
  std::vector<double> changed, committed;
};

AdjustSlider* sliderOn(QWidget& window, double lower, double upper, double fallback, Calls& calls) {
  auto* s = new AdjustSlider(&window);
  s->setGeometry(0, 0, 200, AdjustSlider::kHeight);
  s->setRange(lower, upper);
  s->setDefaultValue(fallback);
  s->onChanged = [&calls](double v) { calls.changed.push_back(v); };
  s->onCommit = [&calls](double v) { calls.committed.push_back(v); };
  return s;
}

TEST(AdjustSliderTest, ReportsThePointersValueWithinTheRange) {
  QWidget window;
  window.resize(300, 40);
  window.show();
  struct Row {
    double lower, upper, x;
    double expected;
  } rows[] = {
      {-1, 1, 50, -0.5},     // x = 0.25 w
      {-1, 1, 260, 1},       // past the trailing edge
      {-1, 1, -30, -1},      // past the leading edge
      {2, 2, 120, 2},        // lower = upper
      {5, 1, 120, 5},        // an empty range reports its lower bound
  };
  for (const Row& row : rows) {
    Calls calls;
    AdjustSlider* s = sliderOn(window, row.lower, row.upper, 0, calls);
    mouse(s, QEvent::MouseButtonPress, {row.x, 5});
    mouse(s, QEvent::MouseMove, {row.x, 5});
    mouse(s, QEvent::MouseButtonRelease, {row.x, 5});
    EXPECT_EQ(calls.changed, std::vector<double>{row.expected}) << row.x;
    EXPECT_EQ(calls.committed, std::vector<double>{row.expected}) << row.x;
    delete s;
  }
}

TEST(AdjustSliderTest, DoubleClickCommitsTheDefaultOnce) {
  QWidget window;
  window.resize(300, 40);
  window.show();
  Calls calls;
  AdjustSlider* s = sliderOn(window, 2000, 11000, 6500, calls);
  QTest::mouseDClick(s, Qt::LeftButton, {}, QPoint(30, 5));
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  EXPECT_TRUE(calls.changed.empty());
  EXPECT_EQ(calls.committed, std::vector<double>{6500});

  // The thumb follows the value it is given, kept to the track.
  s->setValue(1000);
  EXPECT_EQ(s->fraction(), 0);
  s->setValue(20000);
  EXPECT_EQ(s->fraction(), 1);
}

TEST(ColorWheelTest, PictureBytesFollowTheHueWheel) {
  const QImage& image = ColorWheelPad::wheelImage();
  ASSERT_EQ(image.size(), QSize(160, 160));
  ASSERT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
  struct Row {
    int column, row;
    std::array<int, 4> rgba;
  } rows[] = {
      {80, 80, {20, 20, 20, 255}},   // centre: dark grey
      {80, 0, {127, 255, 0, 255}},   // top: yellow-green, a quarter turn
      {0, 80, {0, 255, 255, 255}},   // left: cyan
      {10, 10, {0, 0, 0, 0}},        // outside the circle
  };
  for (const Row& r : rows) {
    const uchar* px = image.constScanLine(r.row) + 4 * r.column;
    EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}), r.rgba) << r.column << "," << r.row;
  }
  EXPECT_EQ(&ColorWheelPad::wheelImage(), &image) << "made once";
}

TEST(ColorWheelTest, DragsReportPointsInTheDisc) {
  QWidget window;
  window.resize(200, 200);
  window.show();
  ColorWheelPad pad(&window);
  std::vector<QPointF> changed, committed;
  pad.onChanged = [&](double x, double y) { changed.emplace_back(x, y); };
  pad.onCommit = [&](double x, double y) { committed.emplace_back(x, y); };
  const double r = ColorWheelPad::kSize / 2.0;

  // From the centre to 48 past the right edge: projected onto the rim.
  mouse(&pad, QEvent::MouseButtonPress, {r, r});
  mouse(&pad, QEvent::MouseMove, {r + 10, r});
  mouse(&pad, QEvent::MouseMove, {2 * r + 48, r});
  mouse(&pad, QEvent::MouseButtonRelease, {2 * r + 48, r});
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0], QPointF(1, 0));
  EXPECT_EQ(changed.back(), QPointF(1, 0));

  // A press in the square's corner, outside the circle, starts nothing;
  // so does a press released within 2 points.
  changed.clear();
  committed.clear();
  mouse(&pad, QEvent::MouseButtonPress, {3, 3});
  mouse(&pad, QEvent::MouseMove, {r, r});
  mouse(&pad, QEvent::MouseButtonRelease, {r, r});
  mouse(&pad, QEvent::MouseButtonPress, {r, r});
  mouse(&pad, QEvent::MouseMove, {r + 1, r});
  mouse(&pad, QEvent::MouseButtonRelease, {r + 1, r});
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(committed.empty());

  // A double click commits the centre once.
  QTest::mouseDClick(&pad, Qt::LeftButton, {}, QPoint(int(r) + 20, int(r)));
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(committed, std::vector<QPointF>{QPointF(0, 0)});
  EXPECT_EQ(ColorWheelPad::pointAt({r, 0}, 2 * r), QPointF(0, 1));
}

// An editor in a window, recording what it reports.
template <class View>
struct EditorBench {
  QWidget window;
  View* view;
  std::vector<std::vector<CurvePoint>> changes, commits;

  explicit EditorBench(EditorViewModel* editor = nullptr) {
    window.resize(400, 300);
    view = new View(editor, &window);
    view->setGeometry(0, 0, 400, 260);
    view->onChange = [this](auto, std::vector<CurvePoint> p) { changes.push_back(std::move(p)); };
    view->onCommit = [this](auto, std::vector<CurvePoint> p) { commits.push_back(std::move(p)); };
    window.show();
    QCoreApplication::processEvents();
  }
  CurvePlot* plot() { return view->plot(); }
  // A drag from `from` through `to`, in plot coordinates.
  void dragPlot(QPointF from, QPointF to) {
    mouse(plot(), QEvent::MouseButtonPress, from);
    mouse(plot(), QEvent::MouseMove, (from + to) / 2);
    mouse(plot(), QEvent::MouseMove, to);
    mouse(plot(), QEvent::MouseButtonRelease, to);
  }
  QPointF at(double x, double y) { return {x * plot()->width(), (1 - y) * CurvePlot::kHeight}; }
};

TEST(CurveEditorTest, DragsAddShapeAndReportTheWholeChannel) {
  EditorBench<CurveEditorView> bench;
  // Far from both handles on an empty channel: a third point, in x order.
  bench.dragPlot(bench.at(0.5, 0.5), bench.at(0.5, 0.8));
  ASSERT_EQ(bench.commits.size(), 1u);
  ASSERT_EQ(bench.commits[0].size(), 3u);
  EXPECT_EQ(bench.commits[0][0], (CurvePoint{0, 0}));
  EXPECT_EQ(bench.commits[0][2], (CurvePoint{1, 1}));
  EXPECT_NEAR(bench.commits[0][1].y, 0.8, 1e-9);
  EXPECT_FALSE(bench.changes.empty());

  // A click without movement adds nothing.
  bench.commits.clear();
  mouse(bench.plot(), QEvent::MouseButtonPress, bench.at(0.3, 0.3));
  mouse(bench.plot(), QEvent::MouseButtonRelease, bench.at(0.3, 0.3));
  EXPECT_TRUE(bench.commits.empty());

  // An interior point stops 0.001 short of its neighbour; end points move
  // only vertically; a drag back to exact identity reports [].
  GradeCurve c;
  c.red = {{0, 0}, {0.5, 0.5}, {0.6, 0.7}, {1, 1}};
  bench.view->setCurve(c);
  bench.view->setChannel(CurveChannel::red);
  bench.dragPlot(bench.at(0.5, 0.5), bench.at(0.9, 0.5));
  ASSERT_EQ(bench.commits.size(), 1u);
  EXPECT_DOUBLE_EQ(bench.commits[0][1].x, 0.6 - 0.001);
  bench.dragPlot(bench.at(1, 1), bench.at(0.7, 1.2));
  EXPECT_EQ(bench.commits.back().back(), (CurvePoint{1, 1})) << "clamped to the square, x kept";

  c.red = {{0, 0.2}, {1, 1}};
  bench.view->setCurve(c);
  bench.commits.clear();
  bench.dragPlot(bench.at(0, 0.2), bench.at(0, 0));
  EXPECT_EQ(bench.commits, std::vector<std::vector<CurvePoint>>{{}});

  // Double-click removes only an interior point.
  c.red = {{0, 0}, {0.5, 0.7}, {1, 1}};
  bench.view->setCurve(c);
  bench.commits.clear();
  QTest::mouseDClick(bench.plot(), Qt::LeftButton, {}, bench.at(0, 0).toPoint() + QPoint(1, -1));
  EXPECT_TRUE(bench.commits.empty());
  QTest::mouseDClick(bench.plot(), Qt::LeftButton, {}, bench.at(0.5, 0.7).toPoint());
  EXPECT_EQ(bench.commits, std::vector<std::vector<CurvePoint>>{{}}) << "back to identity";
}

TEST(CurveEditorTest, HueEditorReportsAllNeutralAsEmpty) {
  EditorBench<HueCurveEditorView> bench;
  EXPECT_EQ(bench.view->displayPoints(), HueCurves::defaultPoints());
  // Lift one default point, then put it back to 0.5.
  bench.dragPlot(bench.at(1.0 / 3, 0.5), bench.at(1.0 / 3, 0.9));
  ASSERT_EQ(bench.commits.size(), 1u);
  EXPECT_EQ(bench.commits[0].size(), 6u);
  HueCurves curves;
  curves.hueVsHue = bench.commits[0];
  bench.view->setCurves(curves);
  bench.dragPlot(bench.at(1.0 / 3, 0.9), bench.at(1.0 / 3, 0.5));
  ASSERT_EQ(bench.commits.size(), 2u);
  EXPECT_TRUE(bench.commits[1].empty());
}

// A preview engine whose histogram requests wait until released.
class HeldEngine : public VideoEngine, public FrameHistogramSource {
 public:
  struct Request {
    std::optional<int64_t> frame;
  };
  std::vector<Request> requests;
  QObject gate;
  int releases = 0;

  QCoro::Task<std::optional<std::vector<float>>> hueHistogram(std::optional<int64_t>, int) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<HistogramYRGB>> histogramYRGB(std::optional<int64_t> frame, int count) override {
    requests.push_back({frame});
    const int mine = int(requests.size());
    while (releases < mine) co_await qCoro(&gate, &QObject::objectNameChanged);
    HistogramYRGB h;
    h.y = h.r = h.g = h.b = std::vector<float>(size_t(count), 0.5f);
    co_return h;
  }
  void release() {
    ++releases;
    gate.setObjectName(QString::number(releases));
  }
};

class CurveHistogramTest : public InspectorTest {};

TEST_F(CurveHistogramTest, OneRequestInFlightAndOneMoreForAllTriggers) {
  load({track("V", ClipType::video, {clip("a", ClipType::video, 0, 100)})});
  // No engine, or one without histograms: nothing is asked.
  session().setVideoEngine(std::make_shared<VideoEngine>());
  {
    EditorBench<CurveEditorView> idle(&session());
    playhead(5);
    EXPECT_EQ(idle.view->histogramRefresh().requests(), 0);
  }

  auto engine = std::make_shared<HeldEngine>();
  session().setVideoEngine(engine);
  EditorBench<CurveEditorView> bench(&session());
  ASSERT_EQ(engine->requests.size(), 1u) << "appearing asks once";
  for (int f = 1; f <= 5; ++f) playhead(f * 10);
  EXPECT_EQ(engine->requests.size(), 1u);
  engine->release();
  QCoreApplication::processEvents();
  ASSERT_EQ(engine->requests.size(), 2u) << "the five moves make one more request";
  EXPECT_EQ(engine->requests[1].frame, 50);
  EXPECT_EQ(bench.view->histogram().r.size(), 256u);
  engine->release();
  QCoreApplication::processEvents();

  // None during playback; stopping asks once.
  session().setIsPlaying(true);
  playhead(70);
  EXPECT_EQ(engine->requests.size(), 2u);
  session().setIsPlaying(false);
  EXPECT_EQ(engine->requests.size(), 3u);
  engine->release();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tremvalo::inspectortest
