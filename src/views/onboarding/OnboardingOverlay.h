#pragma once
// The first-run cards over the Home window: a dimmed layer with one
// centred card per step, drawn from the onboarding controller and the
// visual-search loader; every button calls one of their operations.
//
// Main thread.
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tremvalo {

class CapsuleButton;
class FirstRunOnboarding;

class OnboardingOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit OnboardingOverlay(FirstRunOnboarding& onboarding, QWidget* parent = nullptr);

  QString title() const;
  // The texts of the card's rows and paragraphs, top to bottom.
  QStringList shownTexts() const;
  // The footer's buttons: "Пропустити" (absent on the last card) and the primary one.
  CapsuleButton* skipButton() const { return skip_; }
  CapsuleButton* primaryButton() const { return primary_; }
  // The privacy-settings button of the dictation card; null when not shown.
  CapsuleButton* privacyButton() const { return privacy_; }
  QWidget* card() const { return card_; }
  void pressPrimary();
  // The caption-language choice: "uk", "en" or empty for automatic.
  void chooseLanguage(const QString& code);
  QString languageSelection() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild();
  void place();

  QPointer<FirstRunOnboarding> onboarding_;
  QWidget* card_;
  QVBoxLayout* cardLayout_;
  CapsuleButton* skip_ = nullptr;
  CapsuleButton* privacy_ = nullptr;
  CapsuleButton* primary_ = nullptr;
};

}  // namespace tremvalo
