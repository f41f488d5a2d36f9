/*
 * Shows the system report as groups of labelled lines and copies it as text. The first show and
 * the refresh button both start reload(), whose result goes through setReport(): it stores the
 * report, rebuilds the lines and then signals. copy() takes its text from the stored report and
 * not from the labels, so a new report has to enter through setReport() to keep the two alike.
 */
#include "views/settings/SystemStatePane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "engine/account/AccountService.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

namespace {
constexpr int kCopiedMs = 2000;
}

SystemStatePane::SystemStatePane(AccountService& account, QWidget* parent) : QWidget(parent), account_(&account) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  // A layout of its own for the groups, so that a rebuild can empty it without touching the
  // buttons and the note below.
  groups_ = new QVBoxLayout;
  groups_->setSpacing(10);
  layout->addLayout(groups_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  copyButton_ = new CapsuleButton(QStringLiteral("Скопіювати звіт"));
  connect(copyButton_, &QAbstractButton::clicked, this, &SystemStatePane::copy);
  auto* refresh = new CapsuleButton(QStringLiteral("Оновити"));
  connect(refresh, &QAbstractButton::clicked, this, &SystemStatePane::reload);
  buttons->addWidget(copyButton_);
  buttons->addWidget(refresh);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addWidget(settingsText(QStringLiteral("Звіт не містить вмісту проєктів — лише версії та стан моделей. "
                                                "Якщо щось не працює, додайте його до відгуку."),
                                 10, AppTheme::Text::tertiary(), true));
}

void SystemStatePane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (loadedOnce_) return;
  // Set before the load starts, so a second show during the wait does not start another.
  loadedOnce_ = true;
  reload();
}

void SystemStatePane::reload() {
  async::startTask([self = QPointer<SystemStatePane>(this)]() -> QCoro::Task<> {
    SystemState::Report report = co_await SystemState::snapshot();
    // The pane may be destroyed while the snapshot is gathered; the report is then dropped. Until
    // this point the previous report stays on screen.
    if (self) self->setReport(std::move(report));
  });
}

void SystemStatePane::setReport(SystemState::Report report) {
  report_ = std::move(report);
  rebuildGroups();
  emit reportChanged();
}

void SystemStatePane::rebuildGroups() {
  // Items move up as they are taken, so index 0 is taken until none is left. A layout item does
  // not own its widget, so both are deleted; the box takes its labels and inner layouts with it.
  while (QLayoutItem* item = groups_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const SystemState::Group& group : report_.groups) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(settingsText(group.title, 10, AppTheme::Text::tertiary(), false, AppTheme::FontWeight::semibold));
    for (const SystemState::Row& row : group.rows) {
      auto* line = new QHBoxLayout;
      line->setSpacing(10);
      QLabel* label = settingsText(row.label, 11, AppTheme::Text::secondary());
      // Each group has its own layout, so only a fixed width lines up the values across groups.
      label->setFixedWidth(190);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      QLabel* value = settingsText(row.value, 11, row.warns ? AppTheme::Text::primary() : AppTheme::Text::secondary(), true);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      // Keeps the flag readable on the label itself, where otherwise only the colour would tell.
      value->setProperty("warns", row.warns);
      line->addWidget(label, 0, Qt::AlignTop);
      line->addWidget(value, 1, Qt::AlignTop);
      column->addLayout(line);
    }
    groups_->addWidget(box);
  }
}

void SystemStatePane::copy() {
  QGuiApplication::clipboard()->setText(report_.plainText());
  didCopy_ = true;
  copyButton_->setText(QStringLiteral("Скопійовано"));
  // Each copy starts its own timer; the first to end clears the mark.
  QTimer::singleShot(kCopiedMs, this, [this] {
    // The pane is the timer's context object, so this does not run after the pane is destroyed.
    didCopy_ = false;
    copyButton_->setText(QStringLiteral("Скопіювати звіт"));
  });
}

}  // namespace tremvalo
