/*
 * Builds the editor window for one project: a title strip on top, the panels below it in one split
 * controller, then the controller and menu that act on them. User actions mostly travel through
 * the shared EditorViewModel: a button sets a flag on the session, the session signals the change,
 * and the strip or the window answers that signal. Export dialogs are opened that way and laid
 * between the title strip and the toolbar, again on each window resize. Widgets are found by
 * object name, so those names are part of how the window works. The constructor's order matters,
 * since the menu takes a controller that is made just before it.
 */
#include "app/editor/EditorWindow.h"

#include "views/export/ExportAllView.h"
#include "views/export/ExportView.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/editor/EditorSplitLayout.h"
#include "app/editor/EditorWindowController.h"
#include "engine/account/AccountService.h"
#include "session/document/VideoProject.h"
#include "session/editor/EditorViewModel.h"
#include "views/account/AccountViews.h"
#include "views/agent/AgentPanelView.h"
#include "views/app/MainMenu.h"
#include "views/app/UpdateBadges.h"
#include "views/app/Updater.h"
#include "views/inspector/InspectorView.h"
#include "views/media/MediaPanelView.h"
#include "views/preview/PreviewContainerView.h"
#include "views/timeline/TimelineContainerView.h"
#include "views/timeline/TimelineTabBar.h"
#include "views/toolbar/ToolbarView.h"
#include "views/tour/TourOverlay.h"
#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/ScreenFit.h"
#include "views/ui/ShortcutText.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

// The strip's layout keeps 1 point free above and below, so 28 leaves exactly the 26 points a
// TitleButton asks for.
constexpr int kTitleStripHeight = 28;
constexpr int kToolbarStripHeight = 38;
// Shorter than this, a sheet shows too little of its settings to be used.
constexpr int kSheetMinimumHeight = 320;
constexpr int kSheetMargin = 6;

// A plain button of the title strip: a symbol and a text in one row, 26
// points high, on the shared hover highlight.
class TitleButton : public QAbstractButton {
 public:
  TitleButton(QString symbol, QString text, QString help, bool aiGradient)
      : symbol_(std::move(symbol)), aiGradient_(aiGradient) {
    setText(std::move(text));
    setToolTip(help);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::systemFont(11, AppTheme::FontWeight::medium));
    hoverHighlight(this, 6, false);
  }
  // Only a repaint is needed on a change: the glyph box is 13 points wide for any symbol, so the
  // size hint stays the same.
  void setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
  }
  void setLabelOpacity(double opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
  }
  double labelOpacity() const { return opacity_; }
  const QString& symbol() const { return symbol_; }
  // Width is both paddings, the 13 point glyph, a 4 point gap and the text. A text 50 wide gives
  // 12 + 17 + 50 = 79 on a plain button and 8 + 17 + 50 = 75 on a gradient one. paintEvent lays
  // out with the same numbers, so change them together.
  QSize sizeHint() const override {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    return {static_cast<int>(std::ceil(2 * padding() + 13 + 4 + textWidth)), 26};
  }

 protected:
  double padding() const { return aiGradient_ ? 4 : 6; }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QRectF row = QRectF(rect()).adjusted(padding(), 0, -padding(), 0);
    const QBrush ink = aiGradient_ ? QBrush(AppTheme::aiGradient().over(row)) : QBrush(AppTheme::Text::secondary());
    // Centred vertically, with the plain glyph raised by one point: at height 26 the gradient
    // glyph starts at 6.5 and the plain one at 5.5.
    const QRectF box(row.left(), (height() - 13) / 2.0 - (aiGradient_ ? 0 : 1), 13, 13);
    // Symbols take one colour; a gradient is laid over their shape.
    QImage glyph(box.size().toSize() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    // The image is allocated in device pixels and tagged with the ratio, so it still measures 13
    // points: at ratio 2 it is 26 by 26 pixels and stays sharp.
    glyph.setDevicePixelRatio(devicePixelRatioF());
    glyph.fill(Qt::transparent);
    {
      // This painter lives in its own block so that it has finished with the image before the
      // image is drawn below.
      QPainter g(&glyph);
      g.setRenderHint(QPainter::Antialiasing);
      symbols::paint(g, symbol_, QRectF(QPointF(0, 0), box.size()), Qt::white, aiGradient_ ? 13 : 11);
      // SourceIn keeps the alpha already in the image and replaces its colour, so the fill shows
      // only where the white symbol was painted.
      g.setCompositionMode(QPainter::CompositionMode_SourceIn);
      // The image has its own origin, so the gradient is built again over the box at (0, 0); the
      // ink brush is laid out in the button's coordinates. The glyph therefore runs through the
      // whole gradient by itself, while the text takes its part of the one across the row.
      g.fillRect(QRectF(QPointF(0, 0), box.size()), aiGradient_ ? QBrush(AppTheme::aiGradient().over(
                                                                          QRectF(QPointF(0, 0), box.size())))
                                                                    : ink);
    }
    p.drawImage(box.topLeft(), glyph);
    p.setPen(QPen(ink, 1));
    p.setFont(font());
    p.drawText(QRectF(box.right() + 4, 0, row.right() - box.right() - 4, height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  QString symbol_;
  bool aiGradient_;
  double opacity_ = 1;
};

// The strip along the top of the window: the agent panel's switch on the
// leading side; the update badge, the export buttons and the account on
// the trailing side.
class TitleStrip : public QWidget {
 public:
  explicit TitleStrip(EditorViewModel& session, QWidget* parent = nullptr) : QWidget(parent), session_(&session) {
    setObjectName(QStringLiteral("TitleStrip"));
    setFixedHeight(kTitleStripHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 1, 8, 1);
    row->setSpacing(6);
    agent_ = new TitleButton(QStringLiteral("bubble.left.fill"), QString::fromUtf8("AI Агент"),
                             QString::fromUtf8("Показати/сховати AI-агента (керує монтажем за вас)"), true);
    agent_->setObjectName(QStringLiteral("AgentToggle"));
    // The click changes only the session; the button's look follows from agentPanelVisibleChanged,
    // so it is also right when something else switches the panel.
    connect(agent_, &QAbstractButton::clicked, this, [this] {
      if (session_) session_->setAgentPanelVisible(!session_->agentPanelVisible());
    });
    row->addWidget(agent_);
    row->addStretch(1);
    row->addWidget(new UpdateProjectBadge(Updater::shared()));
    exportAll_ = new TitleButton(QStringLiteral("square.and.arrow.up.on.square"), QString::fromUtf8("Експорт всіх"),
                                 QString::fromUtf8("Масовий експорт таймлайнів у теку; прогрес — у вкладці «Черга»"),
                                 false);
    exportAll_->setObjectName(QStringLiteral("ExportAllButton"));
    connect(exportAll_, &QAbstractButton::clicked, this, [this] {
      if (session_) session_->setShowExportAllDialog(true);
    });
    row->addWidget(exportAll_);
    auto* exportOne = new TitleButton(QStringLiteral("square.and.arrow.up"), QString::fromUtf8("Експорт"),
                                      titleWithShortcut(QStringLiteral("Export"), QKeySequence(Qt::CTRL | Qt::Key_E)),
                                      false);
    exportOne->setObjectName(QStringLiteral("ExportButton"));
    connect(exportOne, &QAbstractButton::clicked, this, [this] {
      if (session_) session_->setShowExportDialog(true);
    });
    row->addWidget(exportOne);
    row->addWidget(new UserAvatarButton(AccountService::shared()));
    connect(&session, &EditorViewModel::agentPanelVisibleChanged, this, &TitleStrip::follow);
    connect(&session, &EditorViewModel::timelinesChanged, this, &TitleStrip::follow);
    // The signals report later changes only, so the first state is read here, after both buttons
    // that follow() touches exist.
    follow();
  }

 private:
  void follow() {
    if (!session_) return;
    const bool visible = session_->agentPanelVisible();
    agent_->setSymbol(visible ? QStringLiteral("bubble.left.fill") : QStringLiteral("bubble.left"));
    agent_->setLabelOpacity(visible ? 1.0 : 0.55);
    // Exporting all is offered from two timelines up; with one or none the button is hidden and
    // its room goes to the stretch.
    exportAll_->setVisible(session_->timelines().size() >= 2);
  }

  QPointer<EditorViewModel> session_;
  TitleButton* agent_;
  TitleButton* exportAll_;
};

// The band above the timeline that holds the editor toolbar, ruled off
// from the timeline along its bottom edge.
class ToolbarStrip : public QWidget {
 public:
  ToolbarStrip(EditorViewModel& session, ToolbarView::SendAction sendAction) {
    setObjectName(QStringLiteral("ToolbarStrip"));
    setFixedHeight(kToolbarStripHeight);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(new ToolbarView(session, std::move(sendAction)));
  }

 protected:
  // The toolbar draws no ground of its own, so the rule shows under it.
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(0, height() - 1, width(), 1), AppTheme::Border::primary());
  }
};

// The agent column: its panel is made the first time the column shows and
// kept for the window's life.
class AgentColumn : public QWidget {
 public:
  explicit AgentColumn(EditorViewModel& session) : session_(&session) {
    setObjectName(QStringLiteral("Agent"));
    // The column is empty until its first show, so its minimum size is set here and not left to a
    // panel that does not exist yet.
    setMinimumSize(120, 80);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
  }

 protected:
  void showEvent(QShowEvent*) override {
    // Show events come again each time the column reappears; the test on panel_ keeps the first
    // panel and its state.
    if (panel_ || !session_) return;
    panel_ = new agent::panel::AgentPanelView(*session_);
    layout()->addWidget(panel_);
  }

 private:
  QPointer<EditorViewModel> session_;
  agent::panel::AgentPanelView* panel_ = nullptr;
};

}  // namespace

EditorWindow::EditorWindow(VideoProject& project) : project_(&project) {
  // Closing hides the window and does not delete it, so pointers to it stay good until its owner
  // destroys it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  showTitle();
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  setPalette(AppTheme::palette());
  QPalette ground = palette();
  ground.setColor(QPalette::Window, AppTheme::Background::surface());
  setPalette(ground);
  setAutoFillBackground(true);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new TitleStrip(project.editorViewModel()));
  auto* panels = new QWidget;
  column->addWidget(panels, 1);
  setCentralWidget(content);
  buildPanels(*panels, project.editorViewModel());
  // The tour's spotlight finds the panels by their names.
  TourOverlay::attach(*content, project.editorViewModel(), [this](TourPanel p) {
    // Indexed by the enum's value, so the order here must match TourPanel's, and each entry must
    // equal a panel's object name.
    static const char* const names[] = {"Media", "Preview", "Inspector", "Timeline", "Agent"};
    return panel(QString::fromLatin1(names[int(p)]));
  });

  controller_ = new EditorWindowController(project, *this);
  menu_ = new MainMenu(this, {controller_});
  controller_->setMenu(menu_);
  connect(&project, &Document::fileURLChanged, this, &EditorWindow::showTitle);
  connect(&project, &Document::documentEditedChanged, this, &EditorWindow::showTitle);
  presentExportSheets(project.editorViewModel());

  // The screen's whole available area, when there is a screen.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
    setGeometry(screen->availableGeometry());
  // Less the window manager's title bar, which would otherwise push the
  // window's bottom off the screen.
  screen_fit::fitOnScreen(*this, false);
  screen_fit::keepOnScreenWhenShown(*this);
}

EditorWindow::~EditorWindow() = default;

void EditorWindow::showTitle() {
  if (!project_) return;
  // "[*]" is where Qt puts the desktop's unsaved mark ("*") while the
  // window is modified: unsaved edits show, and a save takes the mark away.
  setWindowTitle(project_->displayName() + QStringLiteral("[*]"));
  setWindowModified(project_->isDocumentEdited());
}

void EditorWindow::presentExportSheets(EditorViewModel& session) {
  // The sheet is shown while the session's flag is set and closes with it.
  connect(&session, &EditorViewModel::showExportDialogChanged, this, [this, &session] {
    // A change to false ends here, and so does a second request while a sheet still exists, so
    // there is one export sheet at a time.
    if (!session.showExportDialog() || findChild<ExportView*>()) return;
    auto* sheet = new ExportView(session, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    placeSheet(*sheet);
    connect(sheet, &QDialog::finished, this, [this, &session] {
      // finished comes for an accepted and a rejected sheet alike, so the flag is cleared however
      // the sheet ends.
      session.setShowExportDialog(false);
      activateWindow();  // the keyboard returns to the editor
    });
    // open() returns at once and blocks input to this window only, which is why the rest of the
    // work hangs on finished.
    sheet->open();
  });
  connect(&session, &EditorViewModel::showExportAllDialogChanged, this, [this, &session] {
    if (!session.showExportAllDialog() || findChild<ExportAllView*>()) return;
    auto* sheet = new ExportAllView(session, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    placeSheet(*sheet);
    connect(sheet, &QDialog::finished, this, [this, &session] {
      session.setShowExportAllDialog(false);
      activateWindow();
    });
    sheet->open();
  });
}

// Searches the whole widget tree below the window and gives null when no widget has the name.
QWidget* EditorWindow::panel(const QString& name) const { return findChild<QWidget*>(name); }

// The area in global coordinates that a sheet may cover: below the title strip and, when that
// leaves enough height, above the toolbar. With content 900 high the area starts at 28 and is 872
// high; a toolbar at 528 cuts it to 500. A toolbar at 300 would leave 272, under the minimum of
// 320, so the sheet may cover the toolbar and the area stays 872.
QRect EditorWindow::sheetArea() const {
  const QWidget* content = centralWidget();
  const QWidget* strip = content->findChild<QWidget*>(QStringLiteral("TitleStrip"));
  // QRect::bottom() is the last row inside the rectangle, hence the added 1: a 28 high strip at 0
  // has bottom 27.
  const int top = strip ? strip->geometry().bottom() + 1 : 0;
  QRect area(content->mapToGlobal(QPoint(0, top)), QSize(content->width(), content->height() - top));
  const QWidget* toolbar = content->findChild<QWidget*>(QStringLiteral("ToolbarStrip"));
  if (toolbar && toolbar->isVisible()) {
    const int above = toolbar->mapToGlobal(QPoint(0, 0)).y() - area.top();
    if (above >= kSheetMinimumHeight) area.setHeight(above);
  }
  return area;
}

// Fits the height to the area between the minimum and the sheet's own maximum. An area of 500
// gives 488 after the margins, or 400 for a sheet that allows no more. The lower bound is itself
// held to the maximum, because std::clamp needs its bounds in order: a maximum of 250 gives 250.
// In an area under the minimum the sheet keeps 320 and reaches past it.
void EditorWindow::placeSheet(QWidget& sheet) const {
  const QRect area = sheetArea().adjusted(0, kSheetMargin, 0, -kSheetMargin);
  const int height = std::clamp(area.height(), std::min(kSheetMinimumHeight, sheet.maximumHeight()),
                                sheet.maximumHeight());
  const int width = sheet.width();
  // The width is the sheet's own and is centred: 600 in an area 1000 wide starts 200 in.
  sheet.setGeometry(area.left() + (area.width() - width) / 2, area.top(), width, height);
}

void EditorWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // With no sheet open the lists are empty and nothing is measured.
  for (QWidget* sheet : findChildren<ExportView*>()) placeSheet(*sheet);
  for (QWidget* sheet : findChildren<ExportAllView*>()) placeSheet(*sheet);
}

void EditorWindow::buildPanels(QWidget& area, EditorViewModel& session) {
  // The timeline column: tabs, the toolbar strip and the canvas, stacked.
  auto* column = new QWidget;
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(new TimelineTabBar(session));
  // Undo and Redo take the Edit menu's way, focused text field first.
  stack->addWidget(new ToolbarStrip(session, [this](ToolbarView::StandardAction action) {
    // menu_ is read at the click, not when the toolbar is built, because the constructor makes the
    // menu after the panels.
    if (menu_) menu_->perform(action == ToolbarView::StandardAction::undo ? MenuCommand::undo : MenuCommand::redo);
  }));
  auto* timeline = new TimelineContainerView(session);
  // The name is on the canvas alone, so a search for "Timeline" finds it without the tabs and the
  // toolbar.
  timeline->setObjectName(QStringLiteral("Timeline"));
  stack->addWidget(timeline, 1);

  EditorSplitViewController::Panels panels;
  panels.agent = new AgentColumn(session);
  panels.media = new MediaPanelView(session);
  panels.preview = new PreviewContainerView(session);
  panels.inspector = new InspectorView(session);
  // The whole column is handed over as the timeline panel, so tabs and toolbar move with the
  // canvas when the arrangement changes.
  panels.timeline = column;
  auto* fill = new QVBoxLayout(&area);
  fill->setContentsMargins(0, 0, 0, 0);
  split_ = new EditorSplitViewController(session, panels);
  fill->addWidget(split_);
}

void EditorWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // The isClosed() test keeps a project that is already closed from being closed a second time
  // through its window.
  if (project_ && !project_->isClosed()) project_->close();
}

}  // namespace tremvalo
