#pragma once
// The user's preferences: one flat store of keys to typed values (bool,
// integer, double, string, lists and maps of them), kept in a JSON file
// through QSettings.
//
// Keys are used exactly as given: "global.quorvendale.tremvalo.mcp.enabled"
// and keys holding "/" or "\" are neither split into groups nor changed.
// Every write is on disk (atomically) when the setter returns; another
// instance on the same file sees it on its next read.
//
// Reads follow the platform's rules:
//   boolForKey     absent -> false; a bool as stored; a number -> != 0;
//                  the strings "YES", "yes", "true", "1" -> true; else false
//   integerForKey  a number (doubles truncated), a bool as 0/1, or a
//                  numeric string; else 0
//   doubleForKey   the same for doubles; else 0
//   objectForKey   the stored value as it is, absent when unset, so that
//                  "on when unset" switches can tell the two apart
//
// Safe to use from any thread.
#include <cstdint>
#include <optional>

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tremvalo {

class UserDefaults {
 public:
  // A store on the given file (created on the first write, folders too).
  explicit UserDefaults(QString filePath);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The process-wide store: $TREMVALO_DEFAULTS_FILE when set, else
  // <XDG config>/TremvaloStudio/preferences.json.
  static UserDefaults& standard();
  static QString standardFilePath();

  const QString& filePath() const { return filePath_; }

  std::optional<QVariant> objectForKey(const QString& key) const;
  bool boolForKey(const QString& key) const;
  int64_t integerForKey(const QString& key) const;
  double doubleForKey(const QString& key) const;
  // A stored string; absent otherwise.
  std::optional<QString> stringForKey(const QString& key) const;
  // A list whose every element is a string; absent otherwise.
  std::optional<QStringList> stringArrayForKey(const QString& key) const;

  void setBool(const QString& key, bool value);
  void setInteger(const QString& key, int64_t value);
  // Non-finite numbers cannot be stored and are refused.
  void setDouble(const QString& key, double value);
  void setString(const QString& key, const QString& value);
  void setStringArray(const QString& key, const QStringList& value);
  // Any value made of the kinds above (QVariantList, QVariantMap nest).
  // Values of other kinds are refused.
  void setObject(const QString& key, const QVariant& value);
  void removeObject(const QString& key);

 private:
  QString filePath_;
  mutable QMutex mutex_;
};

}  // namespace tremvalo
