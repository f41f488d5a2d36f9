#pragma once
// A real canvas, 1000 × 400 without scroll bars, on a session whose undo
// manager is set as a document sets it, at zoom 2: frame f lies at x 2f,
// lanes of 50 points start at y 84.
#include <QTest>
#include <memory>

#include "session/editor/StructuralFixture.h"
#include "views/timeline/TimelineView.h"

namespace tremvalo::timelinetest {

class CanvasSession : public test::StructuralTest {
 protected:
  void SetUp() override {
    view = std::make_unique<TimelineView>(vm());
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->resize(1000, 400);
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm().timelineVisibleWidth() == 1000; }));
    vm().setZoomScale(2);
    view->updateContentSize();
  }
  std::unique_ptr<TimelineView> view;
};

}  // namespace tremvalo::timelinetest
