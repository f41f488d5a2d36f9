#pragma once
// The progress of the running voice bakes, keyed by the bake's key (the
// media ref). Lives on the main thread: fractions, begin/update/finish and
// overall are used there only. Bakes on worker threads reach it through
// began/report/ended, which post one queued call to the shared store and
// return at once.
//
// Reports for a key that has not begun (or has finished) change nothing,
// so a late report cannot leave a stale entry.
#include <map>
#include <set>
#include <string>

#include <QObject>

namespace tremvalo {

class DenoiseProgressStore : public QObject {
  Q_OBJECT
 public:
  // The process's one store, made on first use on the application's thread.
  static DenoiseProgressStore& shared();

  DenoiseProgressStore() = default;

  const std::map<std::string, double>& fractions() const { return fractions_; }
  void begin(const std::string& key);
  // The fraction clamped to 0…1 (not a number gives 0).
  void update(const std::string& key, double fraction);
  void finish(const std::string& key);
  // The mean fraction; 0 when nothing runs.
  double overall() const;

  static void began(const std::string& key);
  static void report(const std::string& key, double fraction);
  static void ended(const std::string& key);

 signals:
  void fractionsChanged();

 private:
  std::map<std::string, double> fractions_;
  std::set<std::string> active_;
};

}  // namespace tremvalo
