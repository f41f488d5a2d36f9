#include "views/ui/SettingsKit.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "views/ui/AppTheme.h"
#include "views/ui/Hairline.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

QLabel* settingsText(const QString& text, int pixelSize, const QColor& color, bool wraps, QFont::Weight weight) {
  auto* label = new QLabel(text);
  label->setFont(AppTheme::systemFont(pixelSize, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setWordWrap(wraps);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QWidget* settingsRow(std::initializer_list<QWidget*> items, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) layout->addWidget(item);
  layout->addStretch(1);
  return box;
}

QWidget* settingsColumn(std::initializer_list<QWidget*> items, int spacing, Qt::Alignment alignment) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) layout->addWidget(item, 0, alignment);
  return box;
}

QWidget* settingsFieldRow(QWidget* field, QWidget* button) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(field, 1);
  layout->addWidget(button);
  return box;
}

QWidget* settingsDivider() { return hairline(); }

QLabel* settingsPageTitle(const QString& text) {
  QLabel* header = settingsText(text, 28, AppTheme::Text::primary(), false, AppTheme::FontWeight::light);
  QFont font = header->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  header->setFont(font);
  header->setContentsMargins(24, 28, 24, 16);
  return header;
}

QWidget* settingsScrollArea(QWidget* inner) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  inner->setAutoFillBackground(false);
  scroll->setWidget(inner);
  return scroll;
}

void PageGround::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 89));
}

SettingsSection::SettingsSection(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(title), content_(content) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  titleLabel_ = settingsText(title.toUpper(), 10, AppTheme::Text::tertiary(), false, AppTheme::FontWeight::semibold);
  QFont font = titleLabel_->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  titleLabel_->setFont(font);
  column->addWidget(titleLabel_);
  column->addWidget(content);
}

QString SettingsSection::shownTitle() const { return titleLabel_->text(); }

SymbolLabel::SymbolLabel(const QString& name, int size, const QColor& color, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), name_(name), size_(size), color_(color), weight_(weight) {
  setFixedSize(size + 2, size + 2);
}

void SymbolLabel::setName(const QString& name) {
  name_ = name;
  update();
}

void SymbolLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  symbols::paint(p, name_, rect(), color_, size_, weight_);
}

QWidget* settingsControlRow(const QString& title, const QString& subtitle, QWidget* control) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(settingsText(title, 13, AppTheme::Text::primary()));
  texts->addWidget(settingsText(subtitle, 11, AppTheme::Text::tertiary(), true));
  layout->addLayout(texts, 1);
  layout->addSpacing(14);
  auto* controlColumn = new QVBoxLayout;
  controlColumn->setContentsMargins(0, 2, 0, 0);
  controlColumn->addWidget(control);
  controlColumn->addStretch(1);
  layout->addLayout(controlColumn);
  return row;
}

SettingsToggleRow::SettingsToggleRow(const QString& title, const QString& subtitle, bool isOn,
                                     std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent), title_(title) {
  switch_ = new QCheckBox;
  switch_->setChecked(isOn);
  switch_->setAccessibleName(title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(settingsControlRow(title, subtitle, switch_));
  // clicked, not toggled: a programmatic start value never counts as a change
  if (onChange) connect(switch_, &QCheckBox::clicked, this, [onChange = std::move(onChange)](bool on) { onChange(on); });
}

bool SettingsToggleRow::isOn() const { return switch_->isChecked(); }

}  // namespace tremvalo
