#pragma once
// The ids of switched-off generation models, read once from the user
// defaults ("disabledModelIds", an array of strings) and kept in memory;
// the program never writes the key. Main thread.
#include <set>
#include <string>

#include <QObject>

namespace tremvalo {

class UserDefaults;

class ModelPreferences : public QObject {
  Q_OBJECT
 public:
  static ModelPreferences& shared();
  explicit ModelPreferences(UserDefaults& defaults);

  const std::set<std::string>& disabledIds() const { return disabledIds_; }
  void setDisabledIds(std::set<std::string> ids);

 signals:
  void disabledIdsChanged();

 private:
  std::set<std::string> disabledIds_;
};

}  // namespace tremvalo
