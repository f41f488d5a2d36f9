#pragma once
// The skills page of the settings window: the skill list (search, "My
// Skills", "Community" with installable catalogue entries) on the left,
// the chosen skill rendered or in the editor on the right, with rename,
// save (Ctrl+S), update, copy to other coding agents, reveal and delete.
// The page draws what SkillsPaneModel says and sends it every gesture.
#include <QWidget>

#include "views/settings/SkillsPaneModel.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTextBrowser;
class QVBoxLayout;
class QHBoxLayout;
class QFrame;
class QPushButton;
class QToolButton;

namespace tremvalo {

class SkillsPane : public QWidget {
  Q_OBJECT

 public:
  // The shared store and catalogue unless given.
  explicit SkillsPane(QWidget* parent = nullptr);
  SkillsPane(SkillStore& store, SkillCatalog& catalog, QWidget* parent = nullptr);

  SkillsPaneModel& model() { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void refresh();
  void rebuildList();
  void refreshRight();
  void placeToast();
  void confirmDelete();

  SkillsPaneModel model_;
  QLineEdit* search_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QStackedWidget* right_ = nullptr;
  QLabel* title_ = nullptr;
  QLineEdit* titleField_ = nullptr;
  QLabel* dirtyMark_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* update_ = nullptr;
  QToolButton* viewButton_ = nullptr;
  QToolButton* editButton_ = nullptr;
  QLabel* origin_ = nullptr;
  QLabel* description_ = nullptr;
  QTextBrowser* body_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QLabel* draftError_ = nullptr;
  QFrame* toast_ = nullptr;
  QLabel* toastTitle_ = nullptr;
  QLabel* toastPath_ = nullptr;
  QWidget* box_ = nullptr;
  bool refreshing_ = false;
};

}  // namespace tremvalo
