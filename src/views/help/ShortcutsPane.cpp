/*
 * Turns two constant tables of key texts and actions into labels in a scrolling pane. The
 * constructor takes the tables from leftColumn and rightColumn and hands each to shortcutColumn,
 * which walks groups and rows in table order, so editing a table is enough to change the page. The
 * tables are display text: nothing here binds a key or reads a binding, so they must be kept in
 * step with the editor by hand.
 */
#include "views/help/ShortcutsPane.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "views/ui/AppTheme.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

namespace {

// Builds from the inside out: rows into a group's box, boxes into the layout of column. The labels
// get no parent here; they become children of column when their box is added to its layout. The
// returned widget has no parent either, and the caller must put it in a layout.
QWidget* shortcutColumn(const std::vector<ShortcutGroup>& groups) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(20);
  QFont keyFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  keyFont.setPixelSize(10);
  keyFont.setWeight(AppTheme::FontWeight::semibold);
  for (const ShortcutGroup& group : groups) {
    auto* box = new QVBoxLayout;
    box->setSpacing(8);
    QLabel* title = settingsText(group.title.toUpper(), 10, AppTheme::Text::tertiary(), false, AppTheme::FontWeight::semibold);
    QFont font = title->font();
    // font() gives a read-only reference, so the spacing is set on a copy and put back.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    title->setFont(font);
    box->addWidget(title);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    for (const auto& [key, action] : group.shortcuts) {
      auto* row = new QHBoxLayout;
      row->setSpacing(10);
      QLabel* keyLabel = settingsText(key, 10, AppTheme::Text::primary());
      // Replaces the font settingsText chose with the fixed-pitch one and keeps its colour. The
      // fixed width below lines the actions up: each starts 128 pixels from the row's left edge,
      // 118 for the key and 10 of spacing.
      keyLabel->setFont(keyFont);
      keyLabel->setFixedWidth(118);
      keyLabel->setObjectName(QStringLiteral("shortcutKey"));
      QLabel* actionLabel = settingsText(action, 11, AppTheme::Text::secondary());
      actionLabel->setObjectName(QStringLiteral("shortcutAction"));
      // Pins the label to the width of its whole text, so a narrow pane cannot squeeze an action
      // until it is cut off.
      actionLabel->setMinimumWidth(actionLabel->sizeHint().width());
      row->addWidget(keyLabel, 0, Qt::AlignBaseline);
      row->addWidget(actionLabel, 0, Qt::AlignBaseline);
      row->addStretch(1);
      rows->addLayout(row);
    }
    box->addLayout(rows);
    layout->addLayout(box);
  }
  layout->addStretch(1);
  return column;
}

}  // namespace

// The table is built on the first call and kept for the rest of the run, so the returned reference
// stays valid. A vector of pairs keeps the reading order and allows repeats, such as Zoom to
// Cursor for both Alt + Scroll and Pinch.
const std::vector<ShortcutGroup>& ShortcutsPane::leftColumn() {
  static const std::vector<ShortcutGroup> groups = {
      {QStringLiteral("Playback"),
       {{QStringLiteral("Space"), QStringLiteral("Play / Pause")},
        {QStringLiteral("←"), QStringLiteral("Step Backward")},
        {QStringLiteral("→"), QStringLiteral("Step Forward")},
        {QStringLiteral("Shift + ←"), QStringLiteral("Skip Backward")},
        {QStringLiteral("Shift + →"), QStringLiteral("Skip Forward")}}},
      {QStringLiteral("Tools"),
       {{QStringLiteral("V"), QStringLiteral("Selection Tool")}, {QStringLiteral("C"), QStringLiteral("Razor Tool")}}},
      {QStringLiteral("Editing"),
       {{QStringLiteral("A"), QStringLiteral("Select Forward on Track")},
        {QStringLiteral("Shift + A"), QStringLiteral("Select Forward on All Tracks")},
        {QStringLiteral("Ctrl + K"), QStringLiteral("Split at Playhead")},
        {QStringLiteral("[ or Q"), QStringLiteral("Trim Start to Playhead")},
        {QStringLiteral("] or W"), QStringLiteral("Trim End to Playhead")},
        {QStringLiteral("Backspace"), QStringLiteral("Delete")},
        {QStringLiteral("Shift + Backspace"), QStringLiteral("Ripple Delete")},
        {QStringLiteral("Shift + Drag Edge"), QStringLiteral("Ripple Trim")},
        {QStringLiteral("Ctrl + Drag Media"), QStringLiteral("Ripple Insert")},
        {QStringLiteral("Alt + Drag"), QStringLiteral("Duplicate Clip")}}},
      {QStringLiteral("Timeline"),
       {{QStringLiteral("Shift + Drag Ruler"), QStringLiteral("Select Range")},
        {QStringLiteral("Drag Range Edge"), QStringLiteral("Adjust Range")},
        {QStringLiteral("I"), QStringLiteral("Mark Range Start")},
        {QStringLiteral("O"), QStringLiteral("Mark Range End")},
        {QStringLiteral("Alt + Scroll"), QStringLiteral("Zoom to Cursor")},
        {QStringLiteral("Pinch"), QStringLiteral("Zoom to Cursor")},
        {QStringLiteral("Ctrl + Scroll"), QStringLiteral("Scroll Horizontally")}}},
  };
  return groups;
}

// Key texts need not be unique across the tables: Ctrl + Scroll is listed here for the preview and
// in leftColumn for horizontal scrolling.
const std::vector<ShortcutGroup>& ShortcutsPane::rightColumn() {
  static const std::vector<ShortcutGroup> groups = {
      {QStringLiteral("Файл"),
       {{QStringLiteral("Ctrl + N"), QStringLiteral("New")},
        {QStringLiteral("Ctrl + O"), QStringLiteral("Open")},
        {QStringLiteral("Ctrl + S"), QStringLiteral("Save")},
        {QStringLiteral("Ctrl + Shift + S"), QStringLiteral("Save As")},
        {QStringLiteral("Ctrl + I"), QStringLiteral("Import Media")},
        {QStringLiteral("Ctrl + E"), QStringLiteral("Export")}}},
      {QStringLiteral("Edit"),
       {{QStringLiteral("Ctrl + Z"), QStringLiteral("Undo")},
        {QStringLiteral("Ctrl + Shift + Z"), QStringLiteral("Redo")},
        {QStringLiteral("Ctrl + X"), QStringLiteral("Cut")},
        {QStringLiteral("Ctrl + C"), QStringLiteral("Copy")},
        {QStringLiteral("Ctrl + V"), QStringLiteral("Paste")},
        {QStringLiteral("Ctrl + A"), QStringLiteral("Select All")}}},
      {QStringLiteral("View"),
       {{QStringLiteral("Ctrl + F"), QStringLiteral("Full Screen")},
        {QStringLiteral("`"), QStringLiteral("Maximize Focused Panel")},
        {QStringLiteral("Ctrl + Scroll"), QStringLiteral("Zoom Preview to Cursor")},
        {QStringLiteral("Esc"), QStringLiteral("Deselect & Reset Tool")}}},
  };
  return groups;
}

ShortcutsPane::ShortcutsPane(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget;
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(20, 20, 20, 20);
  row->setSpacing(24);
  // Equal stretch shares spare width evenly, and top alignment starts both columns level though
  // the left one has 24 rows and the right one 16.
  row->addWidget(shortcutColumn(leftColumn()), 1, Qt::AlignTop);
  row->addWidget(shortcutColumn(rightColumn()), 1, Qt::AlignTop);
  outer->addWidget(settingsScrollArea(inner));
}

}  // namespace tremvalo
