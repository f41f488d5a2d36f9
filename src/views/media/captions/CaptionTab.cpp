/*
 * Lays out the captions tab: scrolling sections for templates, source, settings and the caption
 * look, a fixed bar with the generate button and the agent menu, and a veil shown while captions
 * are being generated. Controls pass each choice to CaptionTabModel; its changed signal runs sync,
 * which reads the model and the active timeline back into the controls. The look goes both ways,
 * from the design sections to the model and back through sync, and stops when the design is equal.
 * All sections, the bar and the veil must exist before the first sync.
 */
#include "views/media/captions/CaptionTab.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/InspectorSection.h"
#include "views/controls/TextControls.h"
#include "views/controls/captions/CaptionTemplateGallery.h"
#include "views/media/PanelGround.h"
#include "views/media/captions/CaptionDesignSections.h"
#include "views/media/captions/CaptionTabModel.h"
#include "views/ui/AppTheme.h"
#include "views/ui/GeneratingOverlay.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/RadioIndicator.h"
#include "views/ui/Symbols.h"
#include "views/ui/WrappingRow.h"

namespace tremvalo {
namespace {

// Also handed to CaptionDesignSections as its divider maker, so it takes no arguments and returns
// a new widget without a parent for a layout to adopt. The background must be auto-filled, or the
// palette colour wouldn't be painted.
QWidget* divider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, AppTheme::Border::subtle());
  line->setPalette(pal);
  return line;
}

// One option of the provider picker: a radio mark and its title; the whole
// row takes clicks.
class ProviderOption : public QAbstractButton {
 public:
  ProviderOption(const QString& title, QWidget* parent = nullptr) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    radio = new RadioIndicator(false, 12, 2);
    // The mark and the label let mouse events through to the button beneath them; otherwise clicks
    // on them might not count as clicks on the option.
    radio->setAttribute(Qt::WA_TransparentForMouseEvents);
    label = new QLabel(title);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(radio);
    row->addWidget(label);
    // This text isn't painted, since the label shows the title; it gives the button a name, for
    // example for accessibility tools.
    setText(title);
  }
  // The option isn't checkable and doesn't mark itself when clicked. The mark moves only when sync
  // passes on the model's provider, so the two options can't disagree with the model.
  void setChosen(bool chosen) {
    radio->setSelected(chosen);
    label->setFont(AppTheme::systemFont(11, chosen ? AppTheme::FontWeight::semibold : AppTheme::FontWeight::medium));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, chosen ? AppTheme::Text::primary() : AppTheme::Text::secondary());
    label->setPalette(pal);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  // QAbstractButton leaves painting to its subclasses, so an override is required; it is empty
  // because the child widgets draw everything.
  void paintEvent(QPaintEvent*) override {}

 private:
  RadioIndicator* radio;
  QLabel* label;
};

// The generate button: its title and, in cloud mode, the credit badge, on
// the accent (enabled) or the prominent ground (disabled).
class GenerateButton : public QAbstractButton {
 public:
  GenerateButton() {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // An empty value removes the badge. The size hint counts the badge's width, so the layout has to
  // be told as well as the painting.
  void setBadge(std::optional<int64_t> badge) {
    badge_ = badge;
    updateGeometry();
    update();
  }
  // Wide enough for the whole title and badge, so a row can stack it rather than cut it.
  QSize sizeHint() const override {
    // Measures with the same font that paintEvent draws the title and badge in, rather than the
    // widget's own font.
    const QFontMetrics fm(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
    // The badge takes a gap of 4, a symbol of 10, a gap of 2 and the digits. With digits 14 wide
    // that makes 30, and a title of 100 gives 16 + 100 + 30 + 2 = 148; a title of 60 without a
    // badge needs 78 and gets the minimum of 120.
    const int badge = badge_ ? 4 + 10 + 2 + fm.horizontalAdvance(QString::number(qlonglong(*badge_))) : 0;
    return QSize(std::max(120, 16 + fm.horizontalAdvance(text()) + badge + 2), QFontMetrics(font()).height() + 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isEnabled();
    p.fillPath(paint::roundedRect(QRectF(rect()), 6),
               on ? AppTheme::Accent::primary() : AppTheme::Background::prominent());
    const QColor ink = on ? AppTheme::Background::base() : AppTheme::Text::secondary();
    const QFont f = AppTheme::systemFont(11, AppTheme::FontWeight::semibold);
    p.setFont(f);
    const QFontMetricsF fm(f);
    const QString badge = badge_ ? QString::number(qlonglong(*badge_)) : QString();
    // The same sum as in sizeHint; change both together, or the reserved width no longer fits what
    // is drawn.
    const qreal badgeWidth = badge_ ? 4 + 10 + 2 + fm.horizontalAdvance(badge) : 0;
    // The badge gets its room first and the title is shortened to what is left, so in a narrow
    // button the credit number stays whole.
    const QString title = fm.elidedText(text(), Qt::ElideRight, width() - 16 - badgeWidth);
    const qreal total = fm.horizontalAdvance(title) + badgeWidth;
    // Title and badge are centred as one group: in a width of 148 with 100 for the title and 30
    // for the badge, drawing starts at 9.
    qreal x = (width() - total) / 2;
    p.setPen(ink);
    p.drawText(QRectF(x, 0, fm.horizontalAdvance(title) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    if (badge_) {
      x += fm.horizontalAdvance(title) + 4;
      symbols::paint(p, QStringLiteral("dollarsign.circle.fill"), QRectF(x, (height() - 10) / 2.0, 10, 10), ink, 10);
      // 12 is the symbol's 10 plus the gap of 2 counted in badgeWidth.
      p.drawText(QRectF(x + 12, 0, fm.horizontalAdvance(badge) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                 badge);
    }
  }

 private:
  std::optional<int64_t> badge_;
};

// "Режим агента" in the AI gradient on a raised ground with a faint
// gradient outline.
class AgentMenuFace : public MenuButton {
 public:
  using MenuButton::MenuButton;
  // The terms follow the drawing from left to right: margin, text, gap, chevron, margin. A text 80
  // wide gives 118, with the chevron from 96 to 106 and 12 left over. paintEvent uses the same
  // numbers, so they must change together.
  QSize sizeHint() const override {
    const QFontMetrics fm(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
    return QSize(12 + fm.horizontalAdvance(text()) + 4 + 10 + 12, fm.height() + 16);
  }

 protected:
  // Replaces the base class's painting completely and takes no fonts or colours from the look,
  // which is why generateBar can pass a default one.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset keeps the 1-pixel outline, which is centred on its path, inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(paint::roundedRect(box, 6), AppTheme::Background::raised());
    // Saving and restoring the painter limits the 0.35 opacity to the outline; the text and
    // chevron are drawn at full strength.
    p.save();
    p.setOpacity(0.35);
    p.setPen(QPen(QBrush(AppTheme::aiGradient().over(box)), 1));
    p.drawPath(paint::roundedRect(box, 6));
    p.restore();
    const QFont f = AppTheme::systemFont(11, AppTheme::FontWeight::semibold);
    p.setFont(f);
    const QFontMetricsF fm(f);
    // The gradient is made for the whole box rather than the text, so the title's colours line up
    // with the outline's.
    const QBrush ink(AppTheme::aiGradient().over(box));
    p.setPen(QPen(ink, 1));
    const qreal w = fm.horizontalAdvance(text());
    p.drawText(QRectF(12, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    symbols::paint(p, QStringLiteral("chevron.down"), QRectF(12 + w + 4, (height() - 10) / 2.0, 10, 10),
                   AppTheme::Accent::bright(), 10);
  }
};

}  // namespace

// model_ is created in the initialiser list because the builders below read it. As a child of the
// tab it is deleted along with it.
CaptionTab::CaptionTab(EditorViewModel& editor, AccountService& account, QWidget* parent)
    : QWidget(parent), editor_(editor), model_(new CaptionTabModel(editor, account, std::nullopt, this)) {
  setObjectName(QStringLiteral("CaptionTab"));
  fillWithSurface(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // surfaceScrollArea sets this pointer through its reference parameter; the sections go into that
  // layout, not into the tab's own column.
  QVBoxLayout* sections = nullptr;
  QScrollArea* scroll = surfaceScrollArea(sections);
  sections->setContentsMargins(16, 10, 16, 10);
  sections->setSpacing(12);
  sections->addWidget(templatesSection());
  sections->addWidget(divider());
  sections->addWidget(sourceSection());
  sections->addWidget(divider());
  sections->addWidget(settingsSection());
  sections->addWidget(divider());
  const Timeline& timeline = editor_.activeTimeline();
  design_ = new CaptionDesignSections(int(timeline.width), int(timeline.height), divider);
  design_->setDesign(model_->design);
  // Reached only by edits in the design sections, since setDesign doesn't call onChange; loading
  // the model's design therefore never writes back to the model.
  design_->onChange = [this](const CaptionDesign& d) { model_->setDesign(d); };
  sections->addWidget(design_);
  sections->addStretch(1);
  // The scroll area takes all the spare height, and the bar stays outside it so that it remains in
  // view while the sections scroll.
  column->addWidget(scroll, 1);
  column->addWidget(generateBar());

  // The veil is a child of the tab but isn't in its layout, so it can lie over the other widgets;
  // resizeEvent gives it its size.
  overlay_ = surfaceVeil(this);
  static_cast<QVBoxLayout*>(overlay_->layout())
      ->addWidget(new GeneratingOverlay(QStringLiteral("Транскрибування…"), GeneratingOverlay::Size::preview), 0,
                  Qt::AlignCenter);

  connect(model_, &CaptionTabModel::changed, this, &CaptionTab::sync);
  // The model's signal reports only later changes, so the first state has to be fetched here.
  sync();
}

// No layout manages the veil, so without this it would keep its old size and leave part of the tab
// uncovered.
void CaptionTab::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  overlay_->setGeometry(rect());
}

// The open state of this section and the next two is kept in the model and written by number: 0
// for templates, 1 for source, 2 for settings. Each number has to match the flag read beside it.
// The design sections keep their own flags instead.
QWidget* CaptionTab::templatesSection() {
  templatesBox_ = new InspectorSection(
      QStringLiteral("Шаблони"), [this] { return model_->templatesExpanded; },
      [this](bool on) { model_->setSectionExpanded(0, on); }, 10);
  templates_ = new CaptionTemplateGallery(110);
  templates_->onSelect = [this](const CaptionTemplate& look) { model_->chooseTemplate(look); };
  templatesBox_->content()->addWidget(templates_);
  return templatesBox_;
}

QWidget* CaptionTab::sourceSection() {
  sourceBox_ = new InspectorSection(
      QStringLiteral("Джерело"), [this] { return model_->sourceExpanded; },
      [this](bool on) { model_->setSectionExpanded(1, on); }, 10);
  // The entries are made from the model and the timeline when the callback runs, so they reflect
  // the tracks of that moment. An empty selectedTrackId stands for the automatic source.
  sourceMenu_ = captionMenuButton([this](QMenu& menu) {
    addMenuItem(menu, model_->automaticSourceSummary(), !model_->selectedTrackId,
                [this] { model_->chooseAutomaticSource(); });
    menu.addSeparator();
    const std::vector<int64_t> indices = model_->captionTrackIndices();
    if (indices.empty()) {
      // With no usable tracks the menu shows a disabled line instead of ending in a bare
      // separator.
      menu.addAction(QStringLiteral("Немає доріжок"))->setEnabled(false);
      return;
    }
    const auto& tracks = editor_.activeTimeline().tracks;
    for (int64_t i : indices) {
      // The indices come from the model and the tracks from the timeline, so each index is checked
      // before use. A negative one turns into a huge size_t and is skipped too.
      if (size_t(i) >= tracks.size()) continue;
      // The choice is remembered by a copied id rather than by index, so it still names the same
      // track if the tracks are reordered.
      const std::string id = tracks[size_t(i)].id;
      addMenuItem(menu, model_->trackItemTitle(i), model_->selectedTrackId == id,
                  [this, id] { model_->chooseTrack(id); });
    }
  });
  sourceBox_->content()->addWidget(new InspectorRow(
      QStringLiteral("waveform"), QStringLiteral("Джерело"),
      QStringLiteral("Бере вибрані кліпи, якщо є, інакше — все аудіо, придатне для субтитрів. Оберіть доріжку, щоб "
                     "обмежити субтитри."),
      sourceMenu_));

  auto* picker = new QWidget;
  auto* row = new QHBoxLayout(picker);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  localOption_ = providerOption(false);
  cloudOption_ = providerOption(true);
  row->addWidget(localOption_);
  row->addWidget(cloudOption_);
  sourceBox_->content()->addWidget(new InspectorRow(
      QStringLiteral("captions.bubble"), QStringLiteral("Режим"),
      QStringLiteral("«Локально» працює на пристрої. «Хмара» використовує кредити й точнішу модель з ширшими "
                     "можливостями."),
      picker));
  return sourceBox_;
}

// Both options come from this helper as plain buttons; sync casts them back to ProviderOption, so
// no other type may be returned.
QAbstractButton* CaptionTab::providerOption(bool cloud) {
  auto* option = new ProviderOption(cloud ? QStringLiteral("Хмара") : QStringLiteral("Локально"));
  option->setToolTip(cloud ? CaptionTabModel::cloudOptionTooltip() : QStringLiteral("Локальний режим працює на пристрої."));
  connect(option, &QAbstractButton::clicked, this, [this, cloud] {
    model_->setProvider(cloud ? TranscriptionProvider::cloud : TranscriptionProvider::local);
  });
  return option;
}

QWidget* CaptionTab::settingsSection() {
  settingsBox_ = new InspectorSection(
      QStringLiteral("Налаштування"), [this] { return model_->settingsExpanded; },
      [this](bool on) { model_->setSectionExpanded(2, on); }, 10);
  // The menu has two forms. Both begin with the automatic choice, stored as an empty locale; cloud
  // mode then lists its languages and stops, while local mode goes on with the entry that switches
  // to the cloud and the recognizer's own locales.
  languageMenu_ = captionMenuButton([this](QMenu& menu) {
    addMenuItem(menu, QStringLiteral("Авто"), !model_->locale, [this] { model_->setLocale(std::nullopt); });
    menu.addSeparator();
    if (model_->provider == TranscriptionProvider::cloud) {
      for (const CaptionTabModel::Language& l : CaptionTabModel::cloudLanguages()) {
        const std::string code = l.code;
        addMenuItem(menu, QString::fromUtf8(l.name), model_->locale == code, [this, code] { model_->setLocale(code); });
      }
      return;
    }
    // Reached only in local mode and never shown as the current choice: picking it asks the model
    // for a change of provider along with the language.
    addMenuItem(menu, QStringLiteral("Українська — через хмару (ElevenLabs)"), false,
                [this] { model_->chooseUkrainianThroughCloud(); });
    // Returning before the second separator keeps the menu from ending in an empty group when
    // there are no local locales.
    if (model_->supportedLocales.empty()) return;
    menu.addSeparator();
    for (const std::string& id : model_->supportedLocales)
      addMenuItem(menu, CaptionTabModel::localeDisplayName(id), model_->locale == id,
                  [this, id] { model_->setLocale(id); });
  });
  settingsBox_->content()->addWidget(new InspectorRow(
      QStringLiteral("globe"), QStringLiteral("Мова"),
      QStringLiteral("Локальний розпізнавач не підтримує українську — вибір української вмикає хмарну транскрипцію "
                     "(ElevenLabs, ~90 мов)."),
      languageMenu_));

  // No limit is stored as an empty optional. It compares unequal to every number from 1 to 8, so
  // exactly one entry is marked for any of the values offered here.
  maxWordsMenu_ = captionMenuButton([this](QMenu& menu) {
    addMenuItem(menu, QStringLiteral("Немає"), !model_->maxWords, [this] { model_->setMaxWords(std::nullopt); });
    for (int n = 1; n <= 8; ++n)
      addMenuItem(menu, QString::number(n), model_->maxWords == n, [this, n] { model_->setMaxWords(n); });
  });
  settingsBox_->content()->addWidget(new InspectorRow(
      QStringLiteral("number"), QStringLiteral("Макс. слів"),
      QStringLiteral("Обмежує кількість слів в одному субтитрі. «Немає» — рядок підганяється під рамку."),
      maxWordsMenu_));

  censor_ = new MiniSwitch;
  // clicked isn't emitted by setChecked, so when sync updates the switch nothing is written back
  // to the model.
  connect(censor_, &QAbstractButton::clicked, this, [this](bool on) { model_->setCensorProfanity(on); });
  settingsBox_->content()->addWidget(new InspectorRow(QStringLiteral("exclamationmark.bubble"),
                                                      QStringLiteral("Цензурувати лайку"), std::nullopt, censor_));
  return settingsBox_;
}

QWidget* CaptionTab::generateBar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("GenerateBar"));
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(16, 10, 16, 10);
  column->setSpacing(6);
  auto* topLine = divider();
  topLine->setFixedHeight(1);
  // Made with an empty text; sync fills it and hides it when the model has no note, so that it
  // takes no room in the bar.
  note_ = inspectorLabel({}, 10, AppTheme::FontWeight::medium, AppTheme::Status::error());
  note_->setWordWrap(true);
  column->addWidget(note_);
  auto* row = new WrappingRow(6);
  row->setObjectName(QStringLiteral("GenerateRow"));
  auto* button = new GenerateButton;
  generate_ = button;
  connect(button, &QAbstractButton::clicked, this, [this] { model_->generate(); });
  row->add(button, 1);

  MenuButton::Look look;
  agentMenu_ = new AgentMenuFace(look, [this](QMenu& menu) {
    for (const CaptionTabModel::AgentTask& task : CaptionTabModel::agentTasks()) {
      // The sentence is copied into the action's callback, which runs after this loop is over.
      const std::string sentence = task.sentence;
      QAction* a = menu.addAction(symbols::icon(QString::fromLatin1(task.symbol), AppTheme::Text::primary(), 12),
                                  QString::fromUtf8(task.title));
      connect(a, &QAction::triggered, this, [this, sentence] { model_->captionTask(sentence); });
    }
    QMenu* translate = menu.addMenu(symbols::icon(QStringLiteral("globe"), AppTheme::Text::primary(), 12),
                                    QStringLiteral("Перекласти"));
    for (const auto& [title, english] : CaptionTabModel::translationLanguages()) {
      // The menu shows the title, while the sentence for the agent is built from the second name
      // of the pair. Translations take the same captionTask route as the ready-made tasks above.
      const std::string sentence = CaptionTabModel::translateSentence(english);
      connect(translate->addAction(QString::fromUtf8(title)), &QAction::triggered, this,
              [this, sentence] { model_->captionTask(sentence); });
    }
  });
  // This face doesn't depend on the model, so it is set once here and sync leaves it alone.
  agentMenu_->setFaceText(QStringLiteral("Режим агента"));
  agentMenu_->setToolTip(QStringLiteral("Доручіть субтитри AI-агенту: виберіть готове завдання або попросіть у чаті."));
  row->add(agentMenu_);
  column->addWidget(row);

  // The line sits in an outer holder without margins, so it runs the full width of the tab while
  // the bar's contents keep their 16-pixel margins.
  auto* holder = new QWidget;
  auto* stack = new QVBoxLayout(holder);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(topLine);
  stack->addWidget(bar);
  return holder;
}

// Data flows only from the model to the controls here. It runs after every change the model
// reports, so each control is set again whether or not its value has changed.
void CaptionTab::sync() {
  const CaptionTabModel& m = *model_;
  templates_->setSelectedId(m.selectedTemplateId);
  const Timeline& timeline = editor_.activeTimeline();
  // The timeline is read afresh because another one may have become active or its size may have
  // changed; equal values return at once from both design calls.
  design_->setCanvas(int(timeline.width), int(timeline.height));
  design_->setDesign(m.design);
  sourceMenu_->setFaceText(m.sourceSummary());
  static_cast<ProviderOption*>(localOption_)->setChosen(m.provider == TranscriptionProvider::local);
  static_cast<ProviderOption*>(cloudOption_)->setChosen(m.provider == TranscriptionProvider::cloud);
  cloudOption_->setToolTip(CaptionTabModel::cloudOptionTooltip());  // the cloud road may change in the settings
  languageMenu_->setFaceText(m.languageLabelText());
  maxWordsMenu_->setFaceText(m.maxWordsLabelText());
  const bool cloud = m.provider == TranscriptionProvider::cloud;
  censor_->setChecked(m.censorProfanity);
  // In cloud mode the switch is disabled and dimmed but still shows the stored setting, which
  // applies again as soon as local mode is chosen.
  censor_->setEnabled(!cloud);
  setWidgetOpacity(censor_, cloud ? 0.15 : 1.0);
  note_->setVisible(m.note.has_value());
  note_->setText(m.note ? QString::fromStdString(*m.note) : QString());
  generate_->setText(m.generateTitle());
  generate_->setEnabled(m.canGenerateCaptions());
  generate_->setToolTip(m.generateTooltip());
  // The badge is set only through GenerateButton, hence the cast; an empty cost clears it.
  static_cast<GenerateButton*>(generate_)->setBadge(m.costBadge());
  generate_->updateGeometry();
  for (InspectorSection* s : {templatesBox_, sourceBox_, settingsBox_}) s->sync();
  overlay_->setVisible(m.isGenerating);
  // Raising puts the veil above its sibling widgets in the tab, whatever order they were created
  // in.
  if (m.isGenerating) overlay_->raise();
}

}  // namespace tremvalo
