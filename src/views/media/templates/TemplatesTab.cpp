/*
 * Lays the tab out as a scrolling column over a fixed bar and redraws them from state_, the
 * session's library and the active timeline. Clicks and menu choices write into state_ and then
 * call refresh(), which throws away both sections of the column and builds new ones. The bar's
 * labels and buttons are created once in the constructor, and rebuildBar() only updates them.
 * Applying and handing off are passed on to state_, which does the work against the session.
 */
#include "views/media/templates/TemplatesTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/models/MediaAsset.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorSection.h"
#include "views/media/PanelGround.h"
#include "views/media/reels/LibraryWatch.h"
#include "views/media/reels/MenuValueLabel.h"
#include "views/media/reels/TabParts.h"
#include "views/media/templates/LayoutTemplateGallery.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"
#include "views/ui/WrappingRow.h"

namespace tremvalo {

namespace {

using tabparts::divider;
using tabparts::text;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Holds just the timeline values a rebuild depends on. The constructor's timelinesChanged handler
// compares this with canvas_ to tell edits that matter here from those that don't.
TemplatesTab::Canvas TemplatesTab::canvasOf(const Timeline& t) { return {t.fps, t.width, t.height}; }

// Order matters: the column layout, both labels and both buttons must exist before the refresh()
// at the end, because refresh() and rebuildBar() use them without null checks.
TemplatesTab::TemplatesTab(EditorViewModel& session, QWidget* parent) : QWidget(parent), session_(&session) {
  setObjectName(QStringLiteral("TemplatesTab"));
  fillWithSurface(*this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget;
  fillWithSurface(*column);
  // Kept as a member because refresh() empties and refills this layout, while the scroll area and
  // the column widget stay in place.
  columnLayout_ = new QVBoxLayout(column);
  columnLayout_->setContentsMargins(16, 10, 16, 10);
  columnLayout_->setSpacing(12);
  scroll->setWidget(column);
  outer->addWidget(scroll, 1);
  outer->addWidget(divider());

  auto* bar = new QWidget;
  auto* barLayout = new QVBoxLayout(bar);
  barLayout->setContentsMargins(16, 10, 16, 10);
  barLayout->setSpacing(6);
  // Starts empty, like success_ below; rebuildBar() shows each label only while its message in
  // state_ has a value.
  note_ = text({}, 10, AppTheme::FontWeight::medium, AppTheme::Status::error());
  note_->setObjectName(QStringLiteral("TemplatesNote"));
  success_ = text({}, 10, AppTheme::FontWeight::medium, AppTheme::Status::success());
  success_->setObjectName(QStringLiteral("TemplatesSuccess"));
  barLayout->addWidget(note_);
  barLayout->addWidget(success_);
  auto* buttons = new WrappingRow(6);
  buttons->setObjectName(QStringLiteral("TemplatesButtons"));
  applyButton_ = new QPushButton;
  applyButton_->setObjectName(QStringLiteral("TemplatesApplyButton"));
  // Without focus on click, pressing the button leaves keyboard focus where it was.
  applyButton_->setFocusPolicy(Qt::NoFocus);
  applyButton_->setFont(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
  connect(applyButton_, &QPushButton::clicked, this, &TemplatesTab::apply);
  handoffButton_ = new QPushButton(QStringLiteral("Доручити агенту"));
  handoffButton_->setObjectName(QStringLiteral("TemplatesHandoffButton"));
  handoffButton_->setFocusPolicy(Qt::NoFocus);
  handoffButton_->setFont(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
  handoffButton_->setIcon(symbols::icon(QStringLiteral("sparkles"), AppTheme::Accent::bright(), 10));
  // Right-to-left direction puts the icon after the text instead of before it.
  handoffButton_->setLayoutDirection(Qt::RightToLeft);
  handoffButton_->setToolTip(QStringLiteral("Агент застосує шаблон і допасує його до вашого плану відео."));
  handoffButton_->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:6px;padding:8px 12px;"
                                               "background:%2;color:%3;}")
                                    .arg(QColor(231, 212, 171, 90).name(QColor::HexArgb),
                                         AppTheme::Background::raised().name(QColor::HexArgb),
                                         AppTheme::Accent::bright().name(QColor::HexArgb)));
  connect(handoffButton_, &QPushButton::clicked, this, &TemplatesTab::handoffToAgent);
  buttons->add(applyButton_, 1);
  buttons->add(handoffButton_);
  barLayout->addWidget(buttons);
  outer->addWidget(bar);

  // An imported video's length arrives after the item itself.
  watchLibrary(*this, *session_, [this] { refresh(); });
  connect(session_, &EditorViewModel::activeTimelineIdChanged, this, &TemplatesTab::refresh);
  // Of the timeline's edits only its rate and size change the diagrams,
  // the length and the apply button.
  connect(session_, &EditorViewModel::timelinesChanged, this, [this] {
    // canvas_ holds the values of the last refresh(). Moving a clip leaves them equal and nothing
    // is rebuilt, while going from 1920×1080 to 1080×1920 redraws the diagrams in the new aspect.
    if (canvas_ != canvasOf(session_->activeTimeline())) refresh();
  });
  // Fills the column and the bar for the first time; until here canvas_ still has its zero
  // defaults.
  refresh();
}

// Full rebuild of the column. State that must survive it, such as the expanded flags and the
// choices, therefore lives in state_ and not in the widgets.
void TemplatesTab::refresh() {
  // Recorded first, so the next timelinesChanged is compared with the values this rebuild draws.
  canvas_ = canvasOf(session_->activeTimeline());
  // takeAt() hands over the layout item but not its widget, so each is released separately. The
  // widget goes through deleteLater() because a menu action inside the column can be what called
  // refresh(), and it must outlive that call. The trailing stretch has no widget, hence the check.
  while (QLayoutItem* item = columnLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  columnLayout_->addWidget(templatesSection());
  columnLayout_->addWidget(divider());
  columnLayout_->addWidget(slotsSection());
  // Takes up the spare height, so short sections stay at the top.
  columnLayout_->addStretch(1);
  rebuildBar();
}

// state_.apply() has finished by the time it returns and has left its outcome in note or success,
// so redrawing the bar is enough to show it.
void TemplatesTab::apply() {
  state_.apply(*session_);
  rebuildBar();
}

// Needs no redraw: the call is const on state_ and changes nothing the tab shows.
void TemplatesTab::handoffToAgent() { state_.handoffToAgent(*session_); }

// Brings the bar in line with state_. It runs after each refresh() and after apply(), so a library
// or template change also updates the button.
void TemplatesTab::rebuildBar() {
  const auto& library = session_->mediaAssets();
  // Worked out once and used for both the enabled state and the colours, so the two can't
  // disagree.
  const bool can = state_.canApply(library, session_->activeTimeline().fps);
  note_->setVisible(state_.note.has_value());
  note_->setText(state_.note ? q(*state_.note) : QString());
  success_->setVisible(state_.success.has_value());
  success_->setText(state_.success ? q(*state_.success) : QString());
  applyButton_->setText(state_.isApplying ? QStringLiteral("Застосовую…") : QStringLiteral("Застосувати шаблон"));
  applyButton_->setEnabled(can);
  applyButton_->setStyleSheet(
      QStringLiteral("QPushButton{border:none;border-radius:6px;padding:8px;background:%1;color:%2;}")
          .arg((can ? AppTheme::Accent::primary() : AppTheme::Background::prominent()).name(QColor::HexArgb),
               (can ? AppTheme::Background::base() : AppTheme::Text::secondary()).name(QColor::HexArgb)));
}

// The expanded flag is read from and written to state_ through the two callbacks, so a collapsed
// section stays collapsed when refresh() replaces it.
QWidget* TemplatesTab::templatesSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Шаблони компоновки"), [this] { return state_.templatesExpanded; },
      [this](bool on) { state_.templatesExpanded = on; }, 10);
  const Timeline& active = session_->activeTimeline();
  // The lower bound of 1 avoids dividing by zero for a timeline without a height. 1920×1080 gives
  // about 1.78.
  const double aspect = double(active.width) / double(std::max<int64_t>(active.height, 1));
  section->content()->addWidget(
      new LayoutTemplateGallery(state_.selectedTemplateId, aspect, [this](const LayoutTemplate& t) {
        // Also drops the corner and the window choices, so the delayed refresh() must rebuild the
        // windows section as well as this one.
        state_.selectTemplate(t.id);
        QTimer::singleShot(0, this, &TemplatesTab::refresh);  // the gallery that called is replaced
      }));
  const LayoutTemplate& chosen = state_.chosenTemplate();
  section->content()->addWidget(text(q(chosen.detail), 9, QFont::Normal, AppTheme::Text::muted()));
  if (!chosen.variants.empty()) {
    // The menu callback looks the chosen template up again rather than capturing the local
    // reference, which is gone once this method returns.
    auto* corner = menuPicker(q(state_.variantName()), [this](QMenu& m) {
      for (const LayoutTemplate::Variant& v : state_.chosenTemplate().variants)
        m.addAction(q(v.name), this, [this, raw = std::string(toString(v.layout))] {
          // Stored as text; TemplatesTabState::layout() parses it again and accepts it only if the
          // template has that variant.
          state_.variantRaw = raw;
          refresh();
        });
    });
    corner->setObjectName(QStringLiteral("TemplatesCornerPicker"));
    section->content()->addWidget(
        new InspectorRow(QStringLiteral("rectangle.inset.bottomright.filled"), QStringLiteral("Кут"), std::nullopt, corner));
  }
  section->sync();
  return section;
}

// One picker for each window of the current layout, then the fill or fit menu and a line with the
// resulting length.
QWidget* TemplatesTab::slotsSection() {
  auto* section = new InspectorSection(
      QStringLiteral("Відео у вікнах"), [this] { return state_.slotsExpanded; },
      [this](bool on) { state_.slotsExpanded = on; }, 10);
  const auto& library = session_->mediaAssets();
  // With nothing to place, the section is just a hint, and the pickers and the fit menu are left
  // out.
  if (TemplatesTabState::visualAssets(library).empty()) {
    section->content()->addWidget(
        text(QStringLiteral("Додайте відео чи фото в медіатеку."), 11, QFont::Normal, AppTheme::Text::muted()));
    section->sync();
    return section;
  }
  for (const LayoutSlot& slot : layoutSlots(state_.layout())) {
    // Shows the resolved item, so windows filled automatically carry a name too. With A and B in
    // the library and two windows, the labels start as A and B; choosing B for the first window
    // moves A into the second. The id is captured by value because the action runs after this loop
    // has ended.
    auto* picker = menuPicker(q(state_.assignedName(slot.id, library)), [this, id = slot.id](QMenu& m) {
      for (const MediaAssetRef& a : TemplatesTabState::visualAssets(session_->mediaAssets()))
        m.addAction(q(a->name()), this, [this, id, assetId = a->id()] {
          // Picking an item that another window already holds is allowed, since an explicit choice
          // isn't checked for duplicates.
          state_.slotAssignments[id] = assetId;
          refresh();
        });
    });
    picker->setObjectName(QStringLiteral("TemplatesSlot_") + q(slot.id));
    section->content()->addWidget(
        new InspectorRow(QStringLiteral("film"), q(LayoutTemplate::slotName(slot.id)), std::nullopt, picker));
  }
  auto* fit = menuPicker(state_.fit == LayoutFit::fit ? QStringLiteral("Вписати повністю") : QStringLiteral("Заповнити вікно"),
                         [this](QMenu& m) {
                           m.addAction(QStringLiteral("Заповнити вікно (кроп)"), this, [this] {
                             state_.fit = LayoutFit::fill;
                             refresh();
                           });
                           m.addAction(QStringLiteral("Вписати повністю"), this, [this] {
                             state_.fit = LayoutFit::fit;
                             refresh();
                           });
                         });
  section->content()->addWidget(new InspectorRow(QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                                 QStringLiteral("Заповнення"), std::nullopt, fit));
  // The length is computed at rebuild time from the library and the frame rate, which is why a
  // change in either leads to refresh().
  section->content()->addWidget(text(
      QStringLiteral("Кліпи стануть від плейхеда; тривалість — за найкоротшим відео (") +
          q(state_.durationLabel(library, session_->activeTimeline().fps)) +
          QStringLiteral("). Агенту можна сказати: «застосуй шаблон ") + q(state_.chosenTemplate().name) +
          QStringLiteral("»."),
      9, QFont::Normal, AppTheme::Text::muted()));
  section->sync();
  return section;
}

}  // namespace tremvalo
