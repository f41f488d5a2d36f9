// The editor tour: its steps, how it moves, its card placement, its
// anchors and its overlay over a window of panels (offscreen).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShortcut>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "app/shell/Startup.h"
#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "services/search/SearchIndexConfig.h"
#include "services/search/models/VisualModelLoader.h"
#include "views/media/library/MediaTab.h"
#include "views/tour/EditorTour.h"
#include "views/tour/TourOverlay.h"

namespace tremvalo {
namespace {

// A session that owns a tour, with a switch for whether the search model is missing. The tour's
// callback holds this object's address, so a Session must stay where it was made.
struct Session {
  explicit Session(bool modelMissing = true) {
    SessionServices services;
    // The callback reads the member each time it is asked, not the constructor's parameter of the
    // same name, so the value assigned at the end of the constructor is what a later start() sees.
    auto tour = std::make_unique<EditorTour>([this] {
      return this->modelMissing ? EditorTour::SmartSearchStep::download : EditorTour::SmartSearchStep::none;
    });
    services.tour = std::move(tour);
    vm = std::make_unique<EditorViewModel>(std::move(services));
    this->modelMissing = modelMissing;
  }
  EditorTour& tour() { return *EditorTour::of(*vm); }
  // Replaces the library with one asset per type. The ids A0, A1 and so on differ, while the
  // address, name and length are the same, so only the types can influence the steps.
  void library(std::initializer_list<ClipType> types) {
    std::vector<MediaAssetRef> assets;
    int n = 0;
    for (ClipType type : types)
      assets.push_back(std::make_shared<MediaAsset>("A" + std::to_string(n++), QUrl("file:///m"), type, "m", 5.0));
    vm->setMediaAssets(std::move(assets));
  }
  // Declared before vm and so destroyed after it: the tour inside the session can read the flag
  // for as long as it lives.
  bool modelMissing = true;
  std::unique_ptr<EditorViewModel> vm;
};

TEST(Tour, TheSearchStepNeedsAMissingModelAndSomethingToIndex) {
  // Only the image row meets both conditions. Audio alone and an empty library give nothing to
  // index, and in the third row the callback answers none although there is a video. The
  // spotlights are the steps without intro and outro: 13 - 2 = 11 and 14 - 2 = 12.
  const struct {
    const char* name;
    bool modelMissing;
    std::initializer_list<ClipType> library;
    size_t steps;
    int spotlights;
  } cases[] = {
      {"audio only", true, {ClipType::audio}, 13, 11},
      {"an image", true, {ClipType::audio, ClipType::image}, 14, 12},
      {"model present or search off", false, {ClipType::video}, 13, 11},
      {"empty library", true, {}, 13, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.modelMissing);
    s.library(c.library);
    s.tour().start(*s.vm);
    EXPECT_EQ(s.tour().steps().size(), c.steps);
    EXPECT_EQ(s.tour().spotlightCount(), c.spotlights);
    const auto& steps = s.tour().steps();
    EXPECT_EQ(steps.front().kind, TourStep::Kind::intro);
    EXPECT_EQ(steps.back().kind, TourStep::Kind::outro);
    // The search step takes index 5 when it is present; without it the preview step stands there.
    EXPECT_EQ(steps[5].title, c.steps == 14 ? "Розумний пошук" : "Прев'ю");
  }
}

TEST(Tour, StepsOpenTheirPanelsAndMoveBackAndForth) {
  Session s;
  EditorViewModel& vm = *s.vm;
  EditorTour& tour = s.tour();
  // The panels start out opposite to what the steps need, so each check below sees a change the
  // tour made.
  vm.setMaximizedPanel(EditorViewModel::FocusedPanel::timeline);
  vm.setMediaPanelVisible(false);
  vm.setShowGenerationPanel(true);
  tour.advance();  // idle: nothing
  // stepIndex() is an optional: false means that no tour runs, while the first step, index 0,
  // counts as true.
  EXPECT_FALSE(tour.stepIndex());
  tour.start(vm);
  EXPECT_EQ(tour.stepIndex(), 0);
  EXPECT_EQ(tour.currentStep()->title, "Навчання");
  EXPECT_FALSE(vm.maximizedPanel());
  EXPECT_FALSE(vm.showGenerationPanel());
  // There is no step before the intro, so going back stays on it and does not end the tour.
  tour.goBack();
  EXPECT_EQ(tour.stepIndex(), 0);

  tour.applyStep(4);  // the generation panel
  EXPECT_TRUE(vm.mediaPanelVisible());
  EXPECT_TRUE(vm.showGenerationPanel());
  // Leaving the step closes the generation panel it opened, but the media panel stays visible
  // although it was hidden before the tour.
  tour.advance();
  EXPECT_FALSE(vm.showGenerationPanel());
  EXPECT_TRUE(vm.mediaPanelVisible());
  tour.applyStep(1);
  tour.goBack();
  EXPECT_EQ(tour.stepIndex(), 0);
  tour.applyStep(99);  // out of range: nothing
  EXPECT_EQ(tour.stepIndex(), 0);

  // A copy, so the comparison after the end is against the list as it was while the tour ran.
  const auto steps = tour.steps();
  tour.applyStep(int(steps.size()) - 1);
  // Gives the end of the tour a frame to clear. Advancing past the last step drops the index, the
  // frame and the current step, but keeps the list.
  tour.setTargetFrame(QRectF(1, 2, 3, 4));
  tour.advance();
  EXPECT_FALSE(tour.stepIndex());
  EXPECT_FALSE(tour.targetFrame());
  EXPECT_FALSE(tour.currentStep());
  EXPECT_EQ(tour.steps(), steps);

  // Equal values notify nobody.
  QSignalSpy frames(&tour, &EditorTour::targetFrameChanged);
  QSignalSpy lists(&tour, &EditorTour::stepsChanged);
  // The first call changes the frame and emits; the second brings an equal one and must not, which
  // makes one signal in all. The list passed to setSteps equals the present one, so that signal
  // stays at 0.
  tour.setTargetFrame(QRectF(5, 5, 5, 5));
  tour.setTargetFrame(QRectF(5, 5, 5, 5));
  tour.setSteps(steps);
  EXPECT_EQ(frames.size(), 1);
  EXPECT_EQ(lists.size(), 0);
}

TEST(TourOverlay, CardsSitBesideTheSpotlightWithinTheWindow) {
  const QSizeF window(1440, 900);
  // The card's centre keeps 184 pixels from the spotlight sideways and 134 up or down. Right comes
  // first: 400 + 184 = 584. With no room there it goes left, 1200 - 184 = 1016, then below, 100 +
  // 134 = 234, or above, 600 - 134 = 466. The right side needs more than 2 x 184 = 368 free
  // pixels: a spotlight ending at 1071 leaves 369 and gets 1255, one ending at 1072 leaves 368 and
  // does not.
  const struct {
    std::optional<QRectF> target;
    QSizeF size;
    // The same distances hold from the window's edges. A spotlight centred at y = 125 gets its
    // card at 134, and one filling the height gets it at 900 - 134 = 766. In the window of 400 by
    // 200 the vertical limits cross, 134 against 200 - 134 = 66, and the lower edge's limit wins.
    QPointF centre;
  } cases[] = {
      {std::nullopt, window, {720, 450}},
      {QRectF(100, 200, 300, 400), window, {584, 400}},
      {QRectF(1200, 100, 200, 50), window, {1016, 134}},
      {QRectF(0, 600, 1440, 300), window, {720, 466}},
      {QRectF(0, 0, 1440, 100), window, {720, 234}},
      {QRectF(0, 0, 1072, 900), window, {536, 766}},
      {QRectF(0, 0, 1071, 900), window, {1255, 450}},
      {QRectF(10, 10, 50, 50), QSizeF(400, 200), {184, 66}},
  };
  for (const auto& c : cases) EXPECT_EQ(TourOverlay::calloutPosition(c.target, c.size), c.centre) << c.centre.x();
}

// A window of named panels as the editor window lays them out.
struct Window {
  Window() {
    root.resize(1440, 900);
    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    // The object names are what the overlay's lookup below finds the panels by.
    for (const char* name : {"Media", "Preview", "Inspector", "Agent"}) {
      auto* panel = new QWidget;
      panel->setObjectName(name);
      top->addWidget(panel);
    }
    column->addLayout(top, 2);
    auto* timeline = new QWidget;
    timeline->setObjectName("Timeline");
    column->addWidget(timeline, 1);
    overlay = TourOverlay::attach(root, *session.vm, [this](TourPanel p) {
      // Indexed by the value of TourPanel, so the order must be that of the enum. It is not the
      // order of the layout: Timeline comes before Agent here.
      static const char* const names[] = {"Media", "Preview", "Inspector", "Timeline", "Agent"};
      return root.findChild<QWidget*>(names[int(p)]);
    });
    root.show();
    // Gives the layout time to place the panels, since the tests compare spotlights with their
    // positions.
    QTest::qWait(20);
  }
  // Declared before root, so the window and its panels are destroyed while the session still
  // exists.
  Session session;
  QWidget root;
  TourOverlay* overlay = nullptr;
};

TEST(TourOverlay, WalksTheWindowWithSpotlightsKeysAndClicks) {
  Window w;
  ASSERT_NE(w.overlay, nullptr);
  EditorTour& tour = w.session.tour();
  EXPECT_FALSE(w.overlay->isVisible());
  tour.start(*w.session.vm);
  ASSERT_TRUE(w.overlay->isVisible());
  EXPECT_EQ(w.overlay->geometry(), w.root.rect());
  EXPECT_FALSE(tour.targetFrame());  // the intro has no spotlight
  EXPECT_EQ(w.overlay->card()->width(), 600);

  // Return moves on from the intro, even with an editor shortcut on it.
  int editorReturns = 0;
  // A rival for the same key: the overlay has to take Return before the shortcut fires, so the
  // counter must stay at 0.
  auto* editorKey = new QShortcut(QKeySequence(Qt::Key_Return), &w.root);
  QObject::connect(editorKey, &QShortcut::activated, [&] { ++editorReturns; });
  QTest::keyClick(&w.root, Qt::Key_Return);
  EXPECT_EQ(tour.stepIndex(), 1);
  EXPECT_EQ(editorReturns, 0);
  QWidget* media = w.root.findChild<QWidget*>("Media");
  // Spotlights are in the window's coordinates, so the panel's own origin is mapped to the root.
  EXPECT_EQ(tour.targetFrame(), QRectF(QPointF(media->mapTo(&w.root, QPoint(0, 0))), QSizeF(media->size())));
  // The intro is not counted, so index 1 is the first of the 11 spotlights.
  EXPECT_EQ(w.overlay->counterText(), "Step 1 of 11");
  const QPointF centre = QRectF(w.overlay->card()->geometry()).center();
  const QPointF expected = TourOverlay::calloutPosition(tour.targetFrame(), QSizeF(w.root.size()));
  // The card sits on whole pixels while the computed centre may fall between two, so up to one
  // pixel of difference is allowed.
  EXPECT_LE((centre - expected).manhattanLength(), 1.0) << centre.x() << "," << centre.y();

  // A control with no anchor yet: the card is centred, no hole.
  tour.advance();
  EXPECT_FALSE(tour.targetFrame());
  auto* import = new QWidget(media);
  new QObject(import);  // controls carry helper objects of their own
  import->setGeometry(10, 10, 80, 24);
  import->show();
  tourAnchor(import, *w.session.vm, TourAnchorID::importButton);
  // Makes the tour look its anchors up again; the step is already showing, and its target has only
  // now been registered.
  tour.bumpAnchorRevision();
  ASSERT_TRUE(tour.targetFrame());
  EXPECT_EQ(tour.targetFrame()->size(), QSizeF(80, 24));
  // Noted before the move. From here on nobody bumps the revision by hand: moving or resizing the
  // control has to do it, possibly on a later turn, hence the wait.
  const int revision = tour.anchorRevision();
  import->move(20, 20);
  EXPECT_TRUE(QTest::qWaitFor([&] { return tour.anchorRevision() > revision; }));
  EXPECT_EQ(tour.targetFrame()->topLeft(), QPointF(media->mapTo(&w.root, QPoint(20, 20))));
  import->resize(0, 24);  // zero width: no rectangle
  QTest::qWait(10);
  EXPECT_FALSE(tour.targetFrame());

  // The ruler strip lies along the timeline's top.
  while (tour.currentStep() && tour.currentStep()->title != "Select a range") tour.advance();
  QWidget* timeline = w.root.findChild<QWidget*>("Timeline");
  const QPointF origin = timeline->mapTo(&w.root, QPoint(0, 0));
  EXPECT_EQ(tour.targetFrame(), QRectF(origin.x(), origin.y() + 38, timeline->width(), 24));

  // A click on the dim layer ends a spotlight step; on the outro it does nothing.
  QTest::mouseClick(w.overlay, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(tour.stepIndex());
  EXPECT_FALSE(w.overlay->isVisible());
  tour.start(*w.session.vm);
  tour.applyStep(int(tour.steps().size()) - 1);
  QTest::mouseClick(w.overlay, Qt::LeftButton, {}, QPoint(2, 2));
  // Escape does not end the outro either; only the Return after it does.
  QTest::keyClick(&w.root, Qt::Key_Escape);
  EXPECT_TRUE(tour.stepIndex());
  QTest::keyClick(&w.root, Qt::Key_Return);
  EXPECT_FALSE(tour.stepIndex());
  tour.start(*w.session.vm);
  QTest::keyClick(&w.root, Qt::Key_Escape);  // Escape on the intro ends it
  EXPECT_FALSE(tour.stepIndex());
}

TEST(TourOverlay, EveryCardCentreStaysInsideTheWindow) {
  Window w;
  EditorTour& tour = w.session.tour();
  tour.start(*w.session.vm);
  // Steps without a registered anchor are included, and they get the centred card. The card's
  // place is read straight after applyStep, so it must be set within that call and not on a later
  // turn.
  for (int i = 0; i < int(tour.steps().size()); ++i) {
    tour.applyStep(i);
    const QRect card = w.overlay->card()->geometry();
    EXPECT_TRUE(w.root.rect().contains(card.center())) << i;
  }
}

TEST(Tour, TheProgramsSessionsGetTheTourAndTheMenuStartsIt) {
  // Must come before the session is made, because the services the session takes from the
  // environment get their tour from here.
  installShell({.makeTour = makeSessionTour, .startTour = startSessionTour});
  EditorViewModel vm(VideoProject::environment().sessionServices());
  EditorTour* tour = EditorTour::of(vm);
  ASSERT_NE(tour, nullptr);
  AppState::shared().startTour(vm);
  EXPECT_EQ(tour->stepIndex(), 0);
  EXPECT_EQ(tour->steps().size(), 13u);  // an empty library: nothing to search

  // The search step asks the process's visual-search loader.
  (void)VisualModelLoader::shared().prepare();  // finds no model installed
  vm.setMediaAssets({std::make_shared<MediaAsset>("A", QUrl("file:///v.mp4"), ClipType::video, "v", 5.0)});
  // The steps are chosen when a tour starts, so the new video shows in the list only after another
  // start.
  AppState::shared().startTour(vm);
  ASSERT_EQ(tour->steps().size(), 14u);
  // Finds the step by its target, not its index or title. An empty string means that there is no
  // such step, which the first check on its text would report.
  const auto searchStep = [&] {
    for (const TourStep& step : tour->steps())
      if (step.target == TourTarget(TourAnchorID::smartSearch)) return step.instruction;
    return QString();
  };
  // No model is published for this build: the step says why and offers no download.
  EXPECT_TRUE(searchStep().contains(VisualModelLoader::unavailableReason())) << searchStep().toStdString();
  EXPECT_FALSE(searchStep().contains("Download"));
  // A build that names a host gets the offer back.
  const QString base = QString::fromLatin1(SearchIndexConfig::kModelBaseKey);
  UserDefaults::standard().setString(base, "http://127.0.0.1:9/models");
  AppState::shared().startTour(vm);
  EXPECT_TRUE(searchStep().startsWith("Download a local model")) << searchStep().toStdString();
  // The standard defaults are shared by the whole process, so the key is removed again for the
  // tests that follow.
  UserDefaults::standard().removeObject(base);
}

TEST(Tour, TheLibraryTabMarksItsImportSearchAndGeneratorForTheTour) {
  Session s;
  s.library({ClipType::video});
  // Declared after the session, so the window and the tab inside it go before the model they use.
  QWidget window;
  auto* tab = new MediaTab(*s.vm, &window);
  window.resize(420, 700);
  tab->resize(420, 700);
  window.show();
  // No tour has been started here: the tab registers its controls as it is built, so they are
  // ready whenever one begins.
  QWidget* import = s.tour().anchorView(TourAnchorID::importButton);
  ASSERT_NE(import, nullptr);
  EXPECT_TRUE(tab->isAncestorOf(import));
  EXPECT_EQ(qobject_cast<QAbstractButton*>(import)->text(), "Імпорт");
  ASSERT_NE(s.tour().anchorView(TourAnchorID::smartSearch), nullptr);
  EXPECT_EQ(s.tour().anchorView(TourAnchorID::smartSearch)->objectName(), "SearchIndexStatus");
  ASSERT_NE(s.tour().anchorView(TourAnchorID::generation), nullptr);
  EXPECT_EQ(s.tour().anchorView(TourAnchorID::generation)->objectName(), "GenerationSlot");
  // Generating needs a signed-in account: no button to point at.
  EXPECT_EQ(s.tour().anchorView(TourAnchorID::generateButton), nullptr);
}

}  // namespace
}  // namespace tremvalo
