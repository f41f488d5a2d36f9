/*
 * Builds the window of one open project and keeps its panels in step with the session. The
 * constructor lays out the panels first, then attaches the tour, and last makes the controller and
 * the menu, which refer to each other. Panels are found again by object name, so those names tie
 * buildPanels, followPanels, panel and the tour together. The session's visibility signals all
 * lead to followPanels, which works out the whole arrangement afresh each time. Closing the window
 * closes the project.
 */
#include "editor/window/EditorWindow.h"

#include <QCloseEvent>
#include <string_view>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/MainMenu.h"
#include "app/UpdateBadges.h"
#include "account/AccountService.h"
#include "account/ui/AccountViews.h"
#include "app/Updater.h"
#include "editor/tour/TourOverlay.h"
#include "editor/viewmodel/EditorViewModel.h"
#include "editor/window/EditorWindowController.h"
#include "editor/window/PlaceholderPanel.h"
#include "inspector/InspectorView.h"
#include "mediapanel/MediaPanelView.h"
#include "preview/PreviewContainerView.h"
#include "project/VideoProject.h"
#include "timeline/TimelineContainerView.h"
#include "timeline/TimelineTabBar.h"
#include "toolbar/ToolbarView.h"
#include "ui/AppTheme.h"

namespace tremvalo {

namespace {

constexpr int kTitleStripHeight = 28;
constexpr int kToolbarStripHeight = 38;

// The strip along the top of the window that holds its accessories.
class TitleStrip : public QWidget {
 public:
  // The stretch comes before the two accessories and so pushes them to the right end. Of the 28
  // pixels of height, the margins of 1 above and below leave 26 for them.
  explicit TitleStrip(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedHeight(kTitleStripHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 1, 8, 1);
    row->addStretch(1);
    row->addWidget(new UpdateProjectBadge(Updater::shared()));
    row->addWidget(new UserAvatarButton(AccountService::shared()));
  }
};

// The band above the timeline that holds the editor toolbar, ruled off
// from the timeline along its bottom edge.
class ToolbarStrip : public QWidget {
 public:
  ToolbarStrip(EditorViewModel& session, ToolbarView::SendAction sendAction) {
    // followPanels looks the strip up by this name to hide it together with the timeline.
    setObjectName(QStringLiteral("ToolbarStrip"));
    setFixedHeight(kToolbarStripHeight);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(new ToolbarView(session, std::move(sendAction)));
  }

 protected:
  // The toolbar draws no ground of its own, so the rule shows under it.
  void paintEvent(QPaintEvent*) override {
    // The rule is the last pixel row: with a height of 38 it is drawn at y = 37.
    QPainter(this).fillRect(QRect(0, height() - 1, width(), 1), AppTheme::Border::primary());
  }
};

}  // namespace

// The order matters: the panels must exist before followPanels and the tour look for them, and the
// controller before the menu that takes it as a responder.
EditorWindow::EditorWindow(VideoProject& project) : project_(&project) {
  // Closing only hides the window. Its deletion is tied to the end of the project by
  // buildProjectWindow.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(project.displayName());
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  setPalette(AppTheme::palette());
  // Starts from the theme palette just set and changes the Window role alone, so the other colours
  // stay the theme's. The auto-fill below is what paints that role as the ground.
  QPalette ground = palette();
  ground.setColor(QPalette::Window, AppTheme::Background::surface());
  setPalette(ground);
  setAutoFillBackground(true);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new TitleStrip);
  auto* panels = new QWidget;
  column->addWidget(panels, 1);
  setCentralWidget(content);
  buildPanels(*panels, project.editorViewModel());
  // The tour's spotlight finds the panels by their names.
  TourOverlay::attach(*content, project.editorViewModel(), [this](TourPanel p) {
    // The TourPanel value is the index into this table, so the order here must follow the
    // enumerators, counted from 0: value 3 gives "Timeline".
    static const char* const names[] = {"Media", "Preview", "Inspector", "Timeline", "Agent"};
    return panel(QString::fromLatin1(names[int(p)]));
  });

  controller_ = new EditorWindowController(project, *this);
  menu_ = new MainMenu(this, {controller_});
  // The controller gets the menu only now, since the menu needs the controller to be constructed.
  // State changes before this point refresh nothing.
  controller_->setMenu(menu_);
  // The title comes from the display name, which is read again when the document gets another
  // location, as after Save As.
  connect(&project, &Document::fileURLChanged, this, [this] {
    if (project_) setWindowTitle(project_->displayName());
  });

  // The screen's whole available area, when there is a screen.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
    setGeometry(screen->availableGeometry());
}

EditorWindow::~EditorWindow() = default;

// Searches all descendants by object name and gives null when none matches, so callers test the
// result.
QWidget* EditorWindow::panel(const QString& name) const { return findChild<QWidget*>(name); }

// Puts a row of panels over the timeline column, then connects the session's visibility signals.
// It runs before the menu exists, so anything here that needs the menu must read it when used.
void EditorWindow::buildPanels(QWidget& area, EditorViewModel& session) {
  // Fixed proportions until the editor's split-view layouts land.
  auto* column = new QVBoxLayout(&area);
  column->setContentsMargins(6, 0, 6, 6);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  // The numbers are stretch factors, 17 in all: of 1700 free pixels the Preview takes about 800
  // and each of the others about 300, as far as their minimum sizes allow.
  const std::pair<const char*, int> row[] = {{"Media", 3}, {"Preview", 8}, {"Inspector", 3}, {"Agent", 3}};
  for (const auto& [name, stretch] : row) {
    // A string_view compares the characters; comparing the bare pointers with == would compare
    // addresses.
    const std::string_view n(name);
    QWidget* panel = n == "Inspector" ? static_cast<QWidget*>(new InspectorView(session))
                     : n == "Preview" ? static_cast<QWidget*>(new PreviewContainerView(session))
                     : n == "Media"   ? static_cast<QWidget*>(new MediaPanelView(session))
                                      : new PlaceholderPanel(name);
    top->addWidget(panel, stretch);
  }
  // The panel row and the timeline column share the height 3 to 2.
  column->addLayout(top, 3);
  auto* timelineColumn = new QVBoxLayout;
  timelineColumn->setSpacing(0);
  timelineColumn->addWidget(new TimelineTabBar(session));
  // Undo and Redo take the Edit menu's way, focused text field first.
  timelineColumn->addWidget(new ToolbarStrip(session, [this](ToolbarView::StandardAction action) {
    // menu_ is still null when this callback is made, and is read only when a button is used.
    if (menu_) menu_->perform(action == ToolbarView::StandardAction::undo ? MenuCommand::undo : MenuCommand::redo);
  }));
  auto* timeline = new TimelineContainerView(session);
  // The name is given here because panel, followPanels and the tour find the timeline by it.
  timeline->setObjectName(QStringLiteral("Timeline"));
  timelineColumn->addWidget(timeline, 1);
  column->addLayout(timelineColumn, 2);

  for (auto signal : {&EditorViewModel::mediaPanelVisibleChanged, &EditorViewModel::inspectorPanelVisibleChanged,
                      &EditorViewModel::agentPanelVisibleChanged, &EditorViewModel::maximizedPanelChanged})
    connect(&session, signal, this, &EditorWindow::followPanels);
  // The signals report changes only, so the session's present state is applied once by hand.
  followPanels();
}

// Sets the visibility of every panel from the session's current state, whichever signal called it,
// so it can be run at any time and repeated without harm.
void EditorWindow::followPanels() {
  if (!project_) return;
  const EditorViewModel& s = project_->editorViewModel();
  using Panel = EditorViewModel::FocusedPanel;
  const std::optional<Panel> maximized = s.maximizedPanel();
  // A maximized panel overrides the switches: with Preview maximized, Media is hidden even if its
  // switch is on, and Inspector maximized shows even if its switch is off. With none maximized the
  // switch decides.
  auto shown = [&maximized](Panel panel, bool visible) { return maximized ? *maximized == panel : visible; };
  if (auto* p = panel(QStringLiteral("Media"))) p->setVisible(shown(Panel::media, s.mediaPanelVisible()));
  if (auto* p = panel(QStringLiteral("Inspector"))) p->setVisible(shown(Panel::inspector, s.inspectorPanelVisible()));
  if (auto* p = panel(QStringLiteral("Agent"))) p->setVisible(shown(Panel::agent, s.agentPanelVisible()));
  if (auto* p = findChild<PreviewContainerView*>(QStringLiteral("Preview"))) p->setVisible(shown(Panel::preview, true));
  if (auto* p = panel(QStringLiteral("Timeline"))) p->setVisible(shown(Panel::timeline, true));
  // The tab bar and the toolbar strip are separate widgets beside the timeline, so each must be
  // hidden with it or it would stay on screen alone.
  if (auto* p = panel(QStringLiteral("TimelineTabBar"))) p->setVisible(shown(Panel::timeline, true));
  if (auto* strip = findChild<QWidget*>(QStringLiteral("ToolbarStrip")))
    strip->setVisible(shown(Panel::timeline, true));
}

void EditorWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // The isClosed test keeps close() from being called again on a project that is already closed,
  // for example when the window is closed as a result of that.
  if (project_ && !project_->isClosed()) project_->close();
}

}  // namespace tremvalo
