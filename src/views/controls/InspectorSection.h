#pragma once
// The two layout blocks of the inspector panels. A section is a titled
// group of controls; given an expansion flag its header becomes a
// disclosure button that folds the content away. A row is one labelled
// line: a symbol, a label, an optional help mark and a control at the
// trailing edge. Neither keeps state: the expansion flag lives with the
// section's user. Main thread.
#include <functional>
#include <optional>

#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace tremvalo {

class SymbolButton;

class InspectorSection : public QWidget {
  Q_OBJECT
 public:
  // A section that cannot be collapsed.
  InspectorSection(QString title, qreal contentSpacing, QWidget* parent = nullptr);
  // A collapsible one: `isExpanded` reads the flag, `setExpanded` writes it.
  InspectorSection(QString title, std::function<bool()> isExpanded, std::function<void(bool)> setExpanded,
                   qreal contentSpacing, QWidget* parent = nullptr);

  // Where the section's controls go.
  QVBoxLayout* content() const { return content_; }
  bool isCollapsible() const { return bool(isExpanded_); }
  // The header's disclosure button; none for a fixed section.
  QWidget* header() const { return header_; }
  // Shows or hides the content as the flag now says.
  void sync();

 private:
  void build(qreal contentSpacing);

  QString title_;
  std::function<bool()> isExpanded_;
  std::function<void(bool)> setExpanded_;
  QWidget* header_ = nullptr;
  SymbolButton* chevron_ = nullptr;
  QWidget* contentHolder_ = nullptr;
  QVBoxLayout* content_ = nullptr;
};

class InspectorRow : public QWidget {
  Q_OBJECT
 public:
  InspectorRow(QString icon, QString label, std::optional<QString> labelHelp = std::nullopt,
               QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

}  // namespace tremvalo
