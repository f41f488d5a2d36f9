/*
 * Shows the speaker labels and the silence detection of the audio panel, with switches and buttons
 * that act on the editor. The constructor builds the widgets once; after that each editor signal
 * it listens to leads to sync(), which writes the current state into them. Speaker rows are the
 * exception: syncSpeakers() adds, removes and reorders them by id. While speaker identification
 * reports a phase, a veil with a badge covers the tab. User input goes straight to the editor and
 * returns through the same signals, so the handlers do not update the widgets themselves.
 */
#include "views/media/audio/SpeechTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "engine/voice/SpeakerIdentity.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/ColorField.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/InspectorSection.h"
#include "views/controls/TextControls.h"
#include "views/media/PanelGround.h"
#include "views/ui/AppTheme.h"
#include "views/ui/GeneratingOverlay.h"
#include "views/ui/Symbols.h"

namespace tremvalo {
namespace {

// The four components are red, green, blue and alpha, each from 0 to 1; rgbaOf() goes the other
// way.
QColor colorOf(const EditorViewModel::SpeakerRGBA& c) { return QColor::fromRgbF(c[0], c[1], c[2], c[3]); }

EditorViewModel::SpeakerRGBA rgbaOf(const QColor& picked) {
  // An invalid colour becomes opaque black, {0, 0, 0, 1}, so the editor always receives a usable
  // value.
  const QColor c = picked.isValid() ? picked.toRgb() : QColor(Qt::black);
  return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

// Without a focus policy, a click on the button does not take the keyboard focus from a name being
// edited.
QPushButton* smallButton(const QString& title) {
  auto* b = new QPushButton(title);
  b->setFocusPolicy(Qt::NoFocus);
  b->setFont(AppTheme::systemFont(11));
  return b;
}

}  // namespace

// Zero gives an empty text, which sync() takes as the sign to hide the whole row. One file is
// shown without a number; three give "Виявлення мовлення у файлах: 3…".
QString SpeechTab::analyzingText(int64_t count) {
  if (count < 1) return {};
  if (count == 1) return QStringLiteral("Виявлення мовлення…");
  return QStringLiteral("Виявлення мовлення у файлах: ") + QString::number(qlonglong(count)) + QStringLiteral("…");
}

QString SpeechTab::spanCountText(int64_t count) {
  if (count < 1) return {};
  if (count == 1) return QStringLiteral("1 ділянка");
  return QStringLiteral("ділянок: ") + QString::number(qlonglong(count));
}

// Adds up the ranges of all tracks: tracks with 2 and 3 ranges give 5. The sum decides both the
// label and whether silence can be removed.
int64_t SpeechTab::spanCount() const {
  int64_t n = 0;
  for (const auto& track : editor_.allDeadAir()) n += int64_t(track.ranges.size());
  return n;
}

// sync() uses the widgets of both sections and the veil without testing them, so it may run only
// after all of them are built.
SpeechTab::SpeechTab(EditorViewModel& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  setObjectName(QStringLiteral("SpeechTab"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  QVBoxLayout* column = nullptr;
  QScrollArea* scroll = surfaceScrollArea(column);
  column->setContentsMargins(16, 10, 16, 10);
  column->setSpacing(12);
  auto* speakers = new InspectorSection(QStringLiteral("Спікери"), 10);
  speakers->content()->addWidget(speakersSection());
  column->addWidget(speakers);
  auto* silence = new InspectorSection(QStringLiteral("Виявлення тиші"), 10);
  silence->content()->addWidget(silenceSection());
  column->addWidget(silence);
  column->addStretch(1);
  outer->addWidget(scroll);
  // The veil is a child of the tab but not part of its layout, so it can lie over the content;
  // resizeEvent() has to give it its size.
  overlay_ = surfaceVeil(this);

  // The timeline signals are here because edits, or a switch to another timeline, can change the
  // silent ranges and speakers shown.
  for (auto signal : {&EditorViewModel::markSpeakersChanged, &EditorViewModel::markDeadAirChanged,
                      &EditorViewModel::speakerRegistryChanged, &EditorViewModel::speakerIdentifyPhaseChanged,
                      &EditorViewModel::speakerIdentifyErrorChanged, &EditorViewModel::speakerIdentifyNoteChanged,
                      &EditorViewModel::speechAnalyzingCountChanged,
                      &EditorViewModel::timelineRenderRevisionChanged, &EditorViewModel::timelinesChanged,
                      &EditorViewModel::activeTimelineIdChanged})
    connect(&editor_, signal, this, &SpeechTab::sync);
  sync();
}

QWidget* SpeechTab::speakersSection() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  markSpeakers_ = new MiniSwitch;
  // clicked comes only from the user, whereas toggled would also fire on the setChecked() in
  // sync() and send the value back to the editor.
  connect(markSpeakers_, &QAbstractButton::clicked, this, [this](bool on) { editor_.setMarkSpeakers(on); });
  column->addWidget(new InspectorRow(
      QStringLiteral("person.wave.2"), QStringLiteral("Позначати спікерів"),
      QStringLiteral("Підфарбовує вейвформи за спікерами. Голоси зіставляються між кліпами за хмарними транскриптами."),
      markSpeakers_));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  identify_ = smallButton(QStringLiteral("Визначити спікерів"));
  identify_->setToolTip(QStringLiteral(
      "Зіставляє голоси між кліпами, спершу транскрибуючи ще не транскрибовані кліпи таймлайна (використовує кредити). "
      "Транскрипти й відбитки голосів кешуються, тож повторні запуски швидкі."));
  connect(identify_, &QAbstractButton::clicked, this, [this] { editor_.identifySpeakers(true); });
  buttons->addWidget(identify_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  // The text is fixed here for the voice-statistics road; sync() only decides whether it shows.
  road_ = inspectorLabel(QString::fromStdString(SpeakerIdentity::roadLabel(SpeakerIdentity::Road::voiceStatistics)), 10,
                         QFont::Normal, AppTheme::Text::tertiary());
  road_->setWordWrap(true);
  column->addWidget(road_);
  error_ = inspectorLabel({}, 10, QFont::Normal, AppTheme::Status::error());
  error_->setWordWrap(true);
  column->addWidget(error_);
  note_ = inspectorLabel({}, 10, QFont::Normal, AppTheme::Text::secondary());
  note_->setWordWrap(true);
  column->addWidget(note_);
  labelsCaption_ = inspectorLabel(QStringLiteral("Мітки"), 10, AppTheme::FontWeight::medium, AppTheme::Text::tertiary());
  labelsCaption_->setContentsMargins(0, 4, 0, 0);
  column->addWidget(labelsCaption_);
  // Stays empty here; syncSpeakers() fills it and keeps its order.
  speakerRows_ = new QVBoxLayout;
  speakerRows_->setSpacing(10);
  column->addLayout(speakerRows_);
  return box;
}

QWidget* SpeechTab::silenceSection() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  markDeadAir_ = new MiniSwitch;
  connect(markDeadAir_, &QAbstractButton::clicked, this, [this](bool on) { editor_.setMarkDeadAir(on); });
  column->addWidget(new InspectorRow(
      QStringLiteral("waveform.badge.mic"), QStringLiteral("Позначати тишу"),
      QStringLiteral("Мовлення визначається на пристрої у фоні. Тихі ділянки без мовлення притемнюються на вейвформах "
                     "таймлайна."),
      markDeadAir_));

  // Spinner and text sit in a widget of their own, since a layout alone cannot be hidden in one
  // call.
  analyzingRow_ = new QWidget;
  auto* progress = new QHBoxLayout(analyzingRow_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(4);
  auto* spinner = new QProgressBar;
  // An equal minimum and maximum of 0 puts QProgressBar into its busy state, which shows activity
  // without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(28, 6);
  progress->addWidget(spinner);
  analyzing_ = inspectorLabel({}, 10, QFont::Normal, AppTheme::Text::muted());
  progress->addWidget(analyzing_);
  progress->addStretch(1);
  column->addWidget(analyzingRow_);

  auto* remove = new QHBoxLayout;
  remove->setSpacing(6);
  removeSilence_ = smallButton(QStringLiteral("Прибрати тишу"));
  removeSilence_->setToolTip(QStringLiteral(
      "Видаляє всі тихі ділянки від 1 с зі зсувом; наступні кліпи закривають проміжки. Коротші паузи — дихання і "
      "ритм — лишаються."));
  connect(removeSilence_, &QAbstractButton::clicked, this, [this] { editor_.removeAllDeadAir(); });
  remove->addWidget(removeSilence_);
  spans_ = inspectorLabel({}, 10, QFont::Normal, AppTheme::Text::muted());
  remove->addWidget(spans_);
  remove->addStretch(1);
  column->addLayout(remove);
  return box;
}

// Null when the speaker has no row. find() is used because looking up an unknown id must not add a
// row.
QLineEdit* SpeechTab::nameField(int64_t speakerId) const {
  auto it = rows_.find(speakerId);
  return it == rows_.end() ? nullptr : it->second.name;
}

QAbstractButton* SpeechTab::removeButton(int64_t speakerId) const {
  auto it = rows_.find(speakerId);
  return it == rows_.end() ? nullptr : it->second.remove;
}

void SpeechTab::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  overlay_->setGeometry(rect());
}

// Matches the rows to the editor's speakers by id instead of rebuilding them, so a name field
// keeps its focus and cursor while typing triggers a sync. With rows 1, 2, 3 and speakers 3, 1, 4,
// row 2 goes, row 4 is made, and the order becomes 3, 1, 4.
void SpeechTab::syncSpeakers() {
  const std::vector<EditorViewModel::ProjectSpeaker> speakers = editor_.projectSpeakers();
  QSet<qint64> present;
  for (const auto& s : speakers) present.insert(qint64(s.id));
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (!present.contains(qint64(it->first))) {
      delete it->second.row;
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  int index = 0;
  for (const auto& s : speakers) {
    // For a new id, operator[] inserts an empty entry, and its null `row` is what tells that the
    // widgets still have to be made.
    SpeakerRow& r = rows_[s.id];
    if (!r.row) {
      // The handlers outlive this call and the local list of speakers, so they capture the id by
      // value.
      const int64_t id = s.id;
      r.row = new QWidget;
      auto* line = new QHBoxLayout(r.row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(6);
      r.color = new ColorField(
          colorOf(s.color), [this, id](const QColor& c) { editor_.setSpeakerColor(id, rgbaOf(c)); }, true);
      r.name = new QLineEdit;
      r.name->setPlaceholderText(QStringLiteral("Ім'я"));
      r.name->setFont(AppTheme::systemFont(11));
      // textEdited fires for typing only, so the setText() below does not come back as a rename.
      connect(r.name, &QLineEdit::textEdited, this,
              [this, id](const QString& text) { editor_.renameSpeaker(id, text.toStdString()); });
      SymbolButton::Look look;
      look.color = AppTheme::Text::tertiary();
      look.frame = QSize(18, 18);
      auto* remove = new SymbolButton(QStringLiteral("xmark.circle.fill"), look);
      remove->setToolTip(QStringLiteral(
          "Прибирає мітку й підфарбування. «Визначити» створить її знову, якщо голос ще присутній."));
      connect(remove, &QAbstractButton::clicked, this, [this, id] { editor_.removeSpeaker(id); });
      r.remove = remove;
      line->addWidget(r.color);
      line->addWidget(r.name, 1);
      line->addWidget(r.remove);
    }
    // removeWidget() takes the row out of the layout without deleting it; inserting it at the
    // running index makes the layout follow the speakers' order.
    speakerRows_->removeWidget(r.row);
    speakerRows_->insertWidget(index++, r.row);
    r.color->setDisplayColor(colorOf(s.color));
    const QString name = QString::fromStdString(s.name);
    // setText() moves the cursor to the end even when the text is the same, which would disturb
    // someone typing in the middle of a name.
    if (r.name->text() != name) r.name->setText(name);
  }
}

// Reads everything afresh from the editor, so it may run at any time and as often as signals
// arrive.
void SpeechTab::sync() {
  markSpeakers_->setChecked(editor_.markSpeakers());
  markDeadAir_->setChecked(editor_.markDeadAir());
  const bool hasSpeakers = !editor_.projectSpeakers().empty();
  identify_->setText(hasSpeakers ? QStringLiteral("Оновити") : QStringLiteral("Визначити спікерів"));
  // Identification cannot be started again while a phase is reported.
  identify_->setEnabled(!editor_.speakerIdentifyPhase());
  road_->setVisible(SpeakerIdentity::road() == SpeakerIdentity::Road::voiceStatistics);
  const auto& error = editor_.speakerIdentifyError();
  error_->setVisible(error.has_value());
  error_->setText(error ? QString::fromStdString(*error) : QString());
  const auto& note = editor_.speakerIdentifyNote();
  note_->setVisible(note.has_value());
  note_->setText(note ? QString::fromStdString(*note) : QString());
  labelsCaption_->setVisible(hasSpeakers);
  syncSpeakers();

  const QString analyzing = analyzingText(editor_.speechAnalyzingCount());
  analyzingRow_->setVisible(!analyzing.isEmpty());
  analyzing_->setText(analyzing);
  const int64_t count = spanCount();
  removeSilence_->setEnabled(count > 0);
  spans_->setVisible(count > 0);
  spans_->setText(spanCountText(count));

  const auto& phase = editor_.speakerIdentifyPhase();
  const QString phaseText = phase ? QString::fromStdString(*phase) : QString();
  // The badge is replaced only when the phase text changes, so repeated syncs leave it alone.
  // After the phase ends it stays under the hidden veil and serves again if the same text returns.
  if (phase && (!badge_ || badge_->label() != phaseText)) {
    delete badge_;
    badge_ = new GeneratingOverlay(phaseText, GeneratingOverlay::Size::preview);
    overlay_->layout()->addWidget(badge_);
    overlay_->layout()->setAlignment(badge_, Qt::AlignCenter);
  }
  overlay_->setVisible(phase.has_value());
  // Raised above its siblings, the veil takes the mouse clicks meant for the controls beneath it.
  if (phase) overlay_->raise();
}

// Wraps the speech tab in a surface-coloured widget without margins. The SpeechTab is made without
// a parent and gets this one when the layout takes it in.
AudioPanelTab::AudioPanelTab(EditorViewModel& editor, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AudioPanelTab"));
  fillWithSurface(*this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  speech_ = new SpeechTab(editor);
  layout->addWidget(speech_);
}

}  // namespace tremvalo
