#pragma once
// The compact font control of text styles: shows the selection's family
// ("Mixed" when the items differ; a stored face name reads as its family)
// and, when clicked, pops up a menu of the shipped families ("Featured")
// and then every other installed family ("All fonts"), each drawn in its
// own face where it can be. Moving the highlight previews a family, a
// choice commits it, closing without one cancels. It stores nothing.
//
// Qt hides a menu (aboutToHide) before it delivers the chosen item
// (triggered), so the cancel waits one main-loop turn and is dropped when
// a choice follows. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

class QMenu;

namespace tremvalo {

class MenuButton;

class FontPickerField : public QWidget {
  Q_OBJECT
 public:
  explicit FontPickerField(QWidget* parent = nullptr);

  // The stored font name of the selection; none when it is mixed.
  void setCurrent(std::optional<std::string> current);
  const std::optional<std::string>& current() const { return current_; }
  QString displayName() const;

  std::function<void(const QString&)> onPreview;
  std::function<void(const QString&)> onChange;
  std::function<void()> onCancel;

  // Builds the menu for this opening (tests pop it up through the face).
  void buildMenu(QMenu& menu);
  MenuButton* face() const { return face_; }
  QMenu* openMenu() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<std::string> current_;
  MenuButton* face_;
};

}  // namespace tremvalo
