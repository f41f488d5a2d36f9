#pragma once
// The program's way of asking the user before an agent export writes
// outside the usual folders (ExportConsent.h): each question waits here,
// shown as a row in the agent panel of its project's window (which is
// brought into view), until one of its two buttons answers it. Nobody
// answering within the time limit, the panel closing (hidden or its window
// gone), the session going, or the in-app agent's run stopping (for its
// own questions) refuses it. One answer per question; later ones are
// ignored. Main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "services/agent/tools/ExportConsent.h"

class QAbstractButton;
class QTimer;

namespace tremvalo {
class EditorViewModel;
}

namespace tremvalo::agent::panel {

class DestinationQuestions : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kDefaultTimeLimit{120};

  struct Pending {
    uint64_t id = 0;
    export_consent::Question question;
  };

  static DestinationQuestions& shared();
  // Makes this the program's asker.
  static void install();

  void ask(EditorViewModel& editor, export_consent::Question question, export_consent::Reply reply);
  void answer(uint64_t id, export_consent::Answer answer);
  // Refuses the session's waiting questions: all, or only the in-app agent's.
  void withdraw(const EditorViewModel* editor, bool agentsOnly = false);
  std::vector<Pending> pendingFor(const EditorViewModel* editor) const;
  // How long a question waits for its answer.
  void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
  std::chrono::milliseconds timeLimit() const { return timeLimit_; }

 signals:
  void changed();

 private:
  struct Entry {
    QPointer<EditorViewModel> editor;
    const EditorViewModel* key = nullptr;
    export_consent::Question question;
    export_consent::Reply reply;
    std::unique_ptr<QTimer> timer;
    std::vector<QMetaObject::Connection> connections;
  };
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
  std::chrono::milliseconds timeLimit_ = kDefaultTimeLimit;
};

// One waiting question: who asks, the destination, and the two buttons.
class DestinationQuestionRow : public QWidget {
  Q_OBJECT
 public:
  DestinationQuestionRow(const DestinationQuestions::Pending& pending, QWidget* parent = nullptr);
  uint64_t questionId() const { return id_; }
  QAbstractButton* allowButton() const { return allow_; }
  QAbstractButton* refuseButton() const { return refuse_; }

 protected:
  void paintEvent(class QPaintEvent*) override;

 private:
  uint64_t id_;
  QAbstractButton* allow_;
  QAbstractButton* refuse_;
};

}  // namespace tremvalo::agent::panel
