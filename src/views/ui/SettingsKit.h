#pragma once
// The pieces every settings pane builds from: the titled group, the
// switch row and a plain text line in one of the theme's text colours.
//
// Main thread.
#include <functional>
#include <initializer_list>

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace tremvalo {

// A text at a pixel size and colour; wraps when asked.
QLabel* settingsText(const QString& text, int pixelSize, const QColor& color, bool wraps = false,
                     QFont::Weight weight = QFont::Normal);
// Items side by side (then a stretch) or one above the other, without margins.
QWidget* settingsRow(std::initializer_list<QWidget*> items, int spacing);
QWidget* settingsColumn(std::initializer_list<QWidget*> items, int spacing, Qt::Alignment alignment = {});
// A field that takes the width with a button at its right, without margins.
QWidget* settingsFieldRow(QWidget* field, QWidget* button);
// A 1-pixel line in the subtle border colour.
QWidget* settingsDivider();
// A window page's title: 28-pixel light type, inset as the page header.
QLabel* settingsPageTitle(const QString& text);
// A frameless vertical scroll area over `inner`, showing the window's ground.
QWidget* settingsScrollArea(QWidget* inner);

// The darker ground of a window's page area, beside its sidebar.
class PageGround : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A title in capitals over its content; no frame of its own.
class SettingsSection : public QWidget {
  Q_OBJECT

 public:
  SettingsSection(const QString& title, QWidget* content, QWidget* parent = nullptr);
  QString title() const { return title_; }
  QString shownTitle() const;
  QWidget* content() const { return content_; }

 private:
  QString title_;
  QLabel* titleLabel_;
  QWidget* content_;
};

// A title over a wrapping subtitle with a small switch at the right. The
// handler runs on the user's changes only.
class SettingsToggleRow : public QWidget {
  Q_OBJECT

 public:
  SettingsToggleRow(const QString& title, const QString& subtitle, bool isOn, std::function<void(bool)> onChange,
                    QWidget* parent = nullptr);
  QString title() const { return title_; }
  bool isOn() const;
  QCheckBox* toggle() const { return switch_; }

 private:
  QString title_;
  QCheckBox* switch_;
};

// One kit symbol at a size and colour.
class SymbolLabel : public QWidget {
  Q_OBJECT

 public:
  SymbolLabel(const QString& name, int size, const QColor& color, QFont::Weight weight = QFont::Normal,
              QWidget* parent = nullptr);
  const QString& name() const { return name_; }
  void setName(const QString& name);
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  int size_;
  QColor color_;
  QFont::Weight weight_;
};

// A row laid out like the switch row with any control at the right.
QWidget* settingsControlRow(const QString& title, const QString& subtitle, QWidget* control);

}  // namespace tremvalo
