#pragma once
// The models page: the cloud generation models grouped by kind, with a
// search field and each model's availability. Fetched on every showing;
// read-only.
//
// Main thread.
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "engine/account/CloudGeneration.h"

class QLineEdit;
class QVBoxLayout;

namespace tremvalo {

class AccountService;

class ModelsPane : public QWidget {
  Q_OBJECT

 public:
  enum class LoadState { loading, loaded, failed };
  struct Section {
    QString id;
    QString title;
    std::vector<CloudGeneration::Model> rows;
  };

  explicit ModelsPane(AccountService& account, QWidget* parent = nullptr);

  // The groups for `query`: image, video and music in that order, each
  // filtered by label or id and with the available models first.
  static std::vector<Section> sections(const std::vector<CloudGeneration::Model>& models, const QString& query);

  LoadState state() const { return state_; }
  QLineEdit* searchField() const { return search_; }
  // The message shown in place of the list, when there is one.
  QString message() const { return message_; }
  std::vector<Section> shownSections() const { return sections(models_, query()); }
  void retry();

 signals:
  void loadFinished();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString query() const;
  void load();
  void rebuild();

  QPointer<AccountService> account_;
  std::vector<CloudGeneration::Model> models_;
  LoadState state_ = LoadState::loading;
  QString failure_;
  QString message_;
  QLineEdit* search_;
  QVBoxLayout* content_;
  bool loadedOnce_ = false;
  uint64_t generation_ = 0;
};

}  // namespace tremvalo
