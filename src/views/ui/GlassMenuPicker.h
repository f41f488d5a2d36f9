#pragma once
// The compact pop-up choice: a small capsule showing the current choice's
// title with an up-and-down chevron; a click opens a menu of every option
// with the current one ticked. The selection belongs to the owner: the
// picker shows whatever it is given, even a value that is not among the
// options (then no row is ticked).
#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include <QMenu>

namespace tremvalo {

// The drawing and the menu, independent of the option type.
class GlassMenuPickerView : public QAbstractButton {
  Q_OBJECT
 public:
  explicit GlassMenuPickerView(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Opens the menu under the capsule and returns it; it deletes itself
  // when it closes.
  QMenu* openMenu();
  // The menu while it is open, else null.
  QMenu* menu() const { return menu_; }

 signals:
  // The owner's selection was written (by a menu row or by setSelection).
  void selectionChanged();

 protected:
  virtual int optionCount() const = 0;
  virtual QString optionTitle(int index) const = 0;
  virtual bool isSelected(int index) const = 0;
  virtual QString selectionTitle() const = 0;
  virtual void choose(int index) = 0;

  // The title or the options changed: the capsule resizes to fit.
  void titleChanged();

  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QPointer<QMenu> menu_;
};

template <class Option>
class GlassMenuPicker : public GlassMenuPickerView {
 public:
  using Title = std::function<QString(const Option&)>;

  GlassMenuPicker(std::vector<Option> options, Option selection, Title title,
                  QWidget* parent = nullptr)
      : GlassMenuPickerView(parent),
        options_(std::move(options)),
        selection_(std::move(selection)),
        title_(std::move(title)) {}

  const std::vector<Option>& options() const { return options_; }
  void setOptions(std::vector<Option> options) {
    options_ = std::move(options);
    titleChanged();
  }

  const Option& selection() const { return selection_; }
  void setSelection(Option selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    titleChanged();
    emit selectionChanged();
  }

 protected:
  int optionCount() const override { return int(options_.size()); }
  QString optionTitle(int index) const override { return title_(options_[size_t(index)]); }
  bool isSelected(int index) const override { return options_[size_t(index)] == selection_; }
  QString selectionTitle() const override { return title_(selection_); }
  void choose(int index) override { setSelection(options_[size_t(index)]); }

 private:
  std::vector<Option> options_;
  Option selection_;
  Title title_;
};

}  // namespace tremvalo
