#pragma once
// Small controls and helpers shared by every inspector panel: captions,
// labelled rows, painted symbol buttons, pop-up menu faces, and the undo
// step that one inspector action records. Main thread only.
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

class QAction;
class QMenu;

namespace tremvalo {

class EditorViewModel;
class HoverHighlight;

// A caption in upper case: 9 px semibold, tracked 1.5, muted.
QLabel* sectionTitleLabel(const QString& title, QWidget* parent = nullptr);

// A text label in one colour and font.
QLabel* inspectorLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                       QWidget* parent = nullptr);

// A label on the left, `trailing` on the right (11 px secondary label).
QWidget* propertyRow(const QString& label, QWidget* trailing, QWidget* parent = nullptr);

// Draws `w` at `opacity` (1 and above: as it is).
void setWidgetOpacity(QWidget* w, qreal opacity);

// Runs `body` as one undo step named `name` over whatever it registers;
// nothing is named when it registered nothing, and without an undo
// manager the body just runs.
void namedUndoStep(EditorViewModel& session, const QString& name, const std::function<void()>& body);

// A plain button drawing one kit symbol in a fixed frame. While `on` it is
// drawn in its on colour over a faint rounded fill; disabled it is drawn
// at `disabledOpacity`. A hover highlight lies behind it when asked.
class SymbolButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    int symbolSize = 11;
    QFont::Weight weight = QFont::Normal;
    QColor color;
    QColor onColor;  // used while checked; color when invalid
    QSize frame{22, 22};
    qreal disabledOpacity = 0.4;
    bool onFill = false;  // white at 4 % behind the symbol while checked
    bool hoverHighlight = true;
  };

  SymbolButton(QString symbol, Look look, QWidget* parent = nullptr);

  const QString& symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  void setColor(const QColor& color);
  QSize sizeHint() const override { return look_.frame; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_;
  Look look_;
};

// A 22 × 22 toggle drawn with a symbol: accent while on, secondary while
// off, over a faint fill while on.
SymbolButton* iconToggleButton(const QString& symbol, QWidget* parent = nullptr);
// The small reset button of a section header.
SymbolButton* resetButton(const QString& help, QWidget* parent = nullptr);

// The face of a pop-up menu: a text and a chevron symbol; pressing it
// builds the menu afresh (so check marks follow the state) and pops it up
// under the face. The open menu is a child of the face until it closes.
// Without a builder it is a plain button with the same face.
class MenuButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    int fontSize = 11;
    QFont::Weight weight = QFont::Medium;
    QColor textColor;
    QString chevron = QStringLiteral("chevron.down");
    int chevronSize = 9;
    QFont::Weight chevronWeight = QFont::DemiBold;
    QColor chevronColor;
    qreal spacing = 4;
    qreal horizontalPadding = 6;
    qreal verticalPadding = 2;
    int minimumHeight = 0;
    qreal disabledOpacity = 0.4;
  };

  MenuButton(Look look, std::function<void(QMenu&)> build, QWidget* parent = nullptr);

  void setFaceText(const QString& text);
  QString faceText() const { return text(); }
  // The menu now open, if any.
  QMenu* openMenu() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void popUp();

  Look look_;
  std::function<void(QMenu&)> build_;
};

// A menu item with a check mark icon when `checked`.
QAction* addMenuItem(QMenu& menu, const QString& title, bool checked, std::function<void()> action);

}  // namespace tremvalo
