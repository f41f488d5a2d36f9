#pragma once
// The speech tools of the media panel's audio tab, in two sections:
// "Спікери" (tint the waveforms by speaker, identify the speakers, the
// project's speakers with colour, name and remove) and "Виявлення тиші"
// (dim silent stretches, the running speech analyses, remove every silent
// stretch of a second or more). It keeps no state: everything shown is
// read from the session and redrawn when the session changes, and every
// control calls one session operation. Main thread.
#include <cstdint>
#include <map>

#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tremvalo {

class ColorField;
class EditorViewModel;
class GeneratingOverlay;
class MiniSwitch;

class SpeechTab : public QWidget {
  Q_OBJECT
 public:
  explicit SpeechTab(EditorViewModel& editor, QWidget* parent = nullptr);

  // "Виявлення мовлення…" for one analysis, "Виявлення мовлення у файлах: n…"
  // for more; none below one.
  static QString analyzingText(int64_t count);
  // "1 ділянка", else "ділянок: n"; none below one.
  static QString spanCountText(int64_t count);
  // The silent spans removal would delete, over every listed track.
  int64_t spanCount() const;

  MiniSwitch* speakersSwitch() const { return markSpeakers_; }
  MiniSwitch* deadAirSwitch() const { return markDeadAir_; }
  QAbstractButton* identifyButton() const { return identify_; }
  QAbstractButton* removeSilenceButton() const { return removeSilence_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* roadLabel() const { return road_; }
  QLabel* labelsCaption() const { return labelsCaption_; }
  QLabel* analyzingLabel() const { return analyzing_; }
  QLabel* spanLabel() const { return spans_; }
  QWidget* overlay() const { return overlay_; }
  // The name field and remove button of a speaker's row; null without one.
  QLineEdit* nameField(int64_t speakerId) const;
  QAbstractButton* removeButton(int64_t speakerId) const;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  struct SpeakerRow {
    QWidget* row = nullptr;
    ColorField* color = nullptr;
    QLineEdit* name = nullptr;
    QAbstractButton* remove = nullptr;
  };
  QWidget* speakersSection();
  QWidget* silenceSection();
  void sync();
  void syncSpeakers();

  EditorViewModel& editor_;
  MiniSwitch* markSpeakers_ = nullptr;
  MiniSwitch* markDeadAir_ = nullptr;
  QAbstractButton* identify_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* note_ = nullptr;  // what the last identification was unsure of
  QLabel* road_ = nullptr;  // which embedder tells voices apart, shown when it is not the model
  QLabel* labelsCaption_ = nullptr;
  QVBoxLayout* speakerRows_ = nullptr;
  std::map<int64_t, SpeakerRow> rows_;
  QWidget* analyzingRow_ = nullptr;
  QLabel* analyzing_ = nullptr;
  QAbstractButton* removeSilence_ = nullptr;
  QLabel* spans_ = nullptr;
  QWidget* overlay_ = nullptr;
  GeneratingOverlay* badge_ = nullptr;
};

// The audio tab: the speech tools filling the tab on the panel's surface.
class AudioPanelTab : public QWidget {
  Q_OBJECT
 public:
  explicit AudioPanelTab(EditorViewModel& editor, QWidget* parent = nullptr);
  SpeechTab* speech() const { return speech_; }

 private:
  SpeechTab* speech_;
};

}  // namespace tremvalo
