#pragma once
// The storage page: the size of the cache with a button that empties it,
// the cache ceiling, the media search switch and the sizes of the search
// index and model with their own buttons. Sizes are measured off the main
// thread when the pane appears and after each action.
//
// Main thread.
#include <cstdint>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;

namespace tremvalo {

class CapsuleButton;
class SettingsToggleRow;

// A byte count as a file size (decimal multiples).
QString fileSizeText(int64_t bytes);
// A byte count as a memory size (binary multiples).
QString memorySizeText(int64_t bytes);

class StoragePane : public QWidget {
  Q_OBJECT

 public:
  explicit StoragePane(QWidget* parent = nullptr);

  int64_t cacheBytes() const { return cacheBytes_; }
  int64_t indexBytes() const { return indexBytes_; }
  int64_t modelBytes() const { return modelBytes_; }
  bool isClearing() const { return isClearing_; }
  int cacheLimitGB() const { return cacheLimitGB_; }
  QString formattedSize() const;

  // The labels of the ceiling choices and the one shown selected (empty
  // when the stored ceiling matches none).
  QStringList ceilingChoices() const;
  QString selectedCeiling() const;
  void chooseCeiling(int index);

  CapsuleButton* clearCacheButton() const { return clearButton_; }
  CapsuleButton* clearIndexButton() const { return clearIndexButton_; }
  CapsuleButton* removeModelButton() const { return removeModelButton_; }
  SettingsToggleRow* searchRow() const { return searchRow_; }
  bool showsModelRow() const;

  QCoro::Task<> refresh();
  void clear();
  void clearIndex();
  void removeModel();

 signals:
  // After each measurement has been applied (tests, the benchmark).
  void refreshed();
  void cleared();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void follow();

  int64_t cacheBytes_ = 0;
  bool isClearing_ = false;
  int64_t indexBytes_ = 0;
  int64_t modelBytes_ = 0;
  int cacheLimitGB_ = 0;
  bool measuredOnce_ = false;

  QLabel* sizeLabel_;
  CapsuleButton* clearButton_;
  QComboBox* ceiling_;
  SettingsToggleRow* searchRow_;
  QLabel* indexSize_;
  CapsuleButton* clearIndexButton_;
  QWidget* modelRow_;
  QLabel* modelSize_;
  CapsuleButton* removeModelButton_;
};

}  // namespace tremvalo
