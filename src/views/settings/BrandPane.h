#pragma once
// The brand page's kits: the account's brand presets (colours, palette,
// font, logo and brand files for the agent's overlays) and the switch
// that decides whether the agent uses them. The kits live on the backend;
// the pane keeps a working copy, sends every change at once and takes the
// whole state each reply carries. After every applied reply and every
// use of the switch the agent's cached account context is invalidated.
//
// Main thread.
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "engine/account/BrandClient.h"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace tremvalo {

class AccountService;
class CapsuleButton;
class SettingsToggleRow;

// "#rrggbb" exactly; none for anything else.
std::optional<QColor> colorFromHex(const QString& text);

class BrandPane : public QWidget {
  Q_OBJECT

 public:
  // Picks one file of the given extensions; none when cancelled. Modal.
  using FilePicker = std::function<std::optional<QString>(const QStringList& extensions)>;

  explicit BrandPane(AccountService& account, QWidget* parent = nullptr);

  bool enabled() const { return enabled_; }
  const std::vector<BrandClient::Kit>& kits() const { return kits_; }
  const std::optional<std::string>& activeId() const { return activeId_; }
  const BrandClient::Kit* active() const;
  bool loaded() const { return loaded_; }
  const QString& status() const { return status_; }
  bool signedIn() const;
  void setFilePicker(FilePicker picker) { picker_ = std::move(picker); }

  // The user's actions, as the controls run them.
  QCoro::Task<> load();
  void setEnabled(bool on);
  void activate(const std::string& kitId);
  void create();
  void deleteActive();
  void commitName(const QString& name);
  void setColor(BrandClient::ColorRole role, const QColor& color);
  void setFont(const std::string& font);
  void removePaletteEntry(int index);
  void addPaletteColor();
  void setNewColor(const QColor& color) { newColor_ = color; }
  void uploadLogo();
  void removeLogo();
  void uploadAsset();
  void deleteAsset(const std::string& assetId);

  // The controls, for the tests' eyes.
  SettingsToggleRow* switchRow() const { return switchRow_; }
  QComboBox* presetPicker() const { return presets_; }
  CapsuleButton* deleteButton() const { return delete_; }
  QLineEdit* nameField() const { return name_; }
  QWidget* editor() const { return editor_; }
  // The colour each palette swatch shows, in order.
  std::vector<QColor> paletteSwatches() const { return swatches_; }
  QStringList assetRows() const { return assetRows_; }

 signals:
  // Each applied or failed reply (tests).
  void replied();

 private:
  void apply(const std::optional<BrandClient::State>& state);
  void patchLocal(const std::function<void(BrandClient::Kit&)>& change);
  void save(std::vector<std::pair<std::string, std::string>> fields, std::optional<std::vector<std::string>> palette);
  void run(std::function<QCoro::Task<std::optional<BrandClient::State>>()> request);
  void rebuild();
  void invalidateContext();

  QPointer<AccountService> account_;
  bool enabled_ = true;
  std::vector<BrandClient::Kit> kits_;
  std::optional<std::string> activeId_;
  bool loaded_ = false;
  QString status_;
  QColor newColor_ = QColor::fromRgbF(0.25f, 0.65f, 1.0f);
  FilePicker picker_;
  bool loadStarted_ = false;

  QVBoxLayout* layout_;
  SettingsToggleRow* switchRow_ = nullptr;
  QComboBox* presets_ = nullptr;
  CapsuleButton* delete_ = nullptr;
  QLineEdit* name_ = nullptr;
  QWidget* editor_ = nullptr;
  std::vector<QColor> swatches_;
  QStringList assetRows_;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace tremvalo
