#pragma once
// The feedback window: a message, an optional reply address and contact
// permission, and a screenshot of the window the user was working in,
// sent to the backend with the program's and the kernel's versions. Made
// once and kept; every show(prefill) takes a new screenshot and starts a
// fresh form.
//
// Main thread.
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tremvalo {

class AccountService;
class CapsuleButton;
class PanelWindow;

namespace FeedbackScreenshot {
// PNG of the active window's content, else of the first visible window
// not titled "Send feedback"; at most 1920 pixels a side; none without one.
std::optional<QByteArray> captureMainWindow();
// Scales an image larger than 1920 on a side to fit, sizes truncated.
QImage downscaledIfNeeded(const QImage& image);
std::optional<QByteArray> downscaledIfNeeded(const QByteArray& png);
}  // namespace FeedbackScreenshot

// "<version> (<build>)", "?" for a missing part.
QString feedbackAppVersion();
// User-perceived characters.
int graphemeCount(const QString& text);

class FeedbackView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxCharacters = 10000;
  FeedbackView(AccountService& account, std::optional<QByteArray> screenshot, const QString& prefill,
               QWidget* parent = nullptr);

  bool canSubmit() const;
  bool hasReplyEmail() const;
  bool isSending() const { return isSending_; }
  bool didSend() const { return didSend_; }
  std::optional<QString> errorText() const { return errorText_; }
  QString contextNoteText() const;
  QString successDetailText() const;

  QPlainTextEdit* messageEditor() const { return message_; }
  QLineEdit* emailField() const { return email_; }  // null while signed in
  QCheckBox* mayContactBox() const { return mayContact_; }
  QCheckBox* screenshotBox() const { return includeScreenshot_; }  // null without a screenshot
  CapsuleButton* sendButton() const { return send_; }
  void submit();

 signals:
  void dismissed();
  void sendFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  QPointer<AccountService> account_;
  std::optional<QByteArray> screenshot_;
  bool signedInForm_;
  bool isSending_ = false;
  bool didSend_ = false;
  std::optional<QString> errorText_;
  QWidget* form_;
  QWidget* success_;
  QPlainTextEdit* message_;
  QLineEdit* email_ = nullptr;
  QCheckBox* mayContact_;
  QCheckBox* includeScreenshot_ = nullptr;
  QLabel* thumbnail_ = nullptr;
  QLabel* error_;
  CapsuleButton* cancel_;
  CapsuleButton* send_;
  QLabel* successDetail_;
};

class FeedbackWindowController {
 public:
  static FeedbackWindowController& shared();
  void show(const QString& prefill);
  PanelWindow* window() const { return window_; }
  FeedbackView* view() const;

 private:
  FeedbackWindowController();
  PanelWindow* window_;
};

}  // namespace tremvalo
