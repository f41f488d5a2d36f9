/*
 * Builds the rows that edit the selected text clips and writes each edit through the session by
 * clip id. The ids are taken once in the constructor, while the clip copies are read anew by each
 * refresh(), which then sets the controls from them. Live changes use the apply calls, finished
 * ones the commit calls, and colours the debounced commits. refresh() uses the widgets without
 * null tests, so the four section builders have to run before it is first called.
 */
#include "views/inspector/tabs/TextTab.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "session/editor/EditorViewModel.h"
#include "views/controls/ColorField.h"
#include "views/controls/FontPickerField.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/InspectorPositionFields.h"
#include "views/controls/InspectorSection.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/controls/TextControls.h"
#include "views/inspector/InspectorView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {
namespace {

// The editor's rounded ground: white at 6 %.
class EditorBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An alpha of 15 out of 255 is about 0.06, the 6 % named above.
    p.fillPath(paint::roundedRect(QRectF(rect()), 6), QColor(255, 255, 255, 15));
  }
};

}  // namespace

QColor toQColor(const TextStyle::RGBA& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

TextStyle::RGBA toRGBA(const QColor& c) {
  // Converted first, so that a colour held in another form, such as HSV, is read by its red, green
  // and blue parts. An invalid colour comes back as opaque black.
  const QColor rgb = c.toRgb();
  if (!rgb.isValid()) return {0, 0, 0, 1};
  return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

TextTab::TextTab(InspectorView& view, QWidget* parent) : InspectorPane(parent), view_(view), editor_(view.editor()) {
  for (const Clip& c : view_.selectedTextClips()) ids_.push_back(c.id);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(28);
  column->addWidget(contentBlock());
  column->addWidget(typographySection());
  column->addWidget(appearanceSection());
  column->addWidget(layoutSection());
  column->addStretch(1);
  refresh();
}

TextStyle TextTab::styleOf(const Clip& clip) { return clip.textStyle.value_or(TextStyle{}); }

// Gives a style field's value when the clips in clips_ agree on it, and nothing when they differ
// or there are none. A clip without a style takes part with the default's value. Sizes 96 and 96
// give 96; sizes 96 and 48 give an empty result, which the control shows as mixed. The comparison
// is an exact ==.
template <class T>
std::optional<T> TextTab::shared(T TextStyle::*field) const {
  if (clips_.empty()) return std::nullopt;
  const T first = styleOf(clips_.front()).*field;
  for (size_t i = 1; i < clips_.size(); ++i)
    if (!(styleOf(clips_[i]).*field == first)) return std::nullopt;
  return first;
}

QWidget* TextTab::contentBlock() {
  auto* block = new QWidget;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(new InspectorRow(QStringLiteral("textformat"), QStringLiteral("Content")));
  auto* box = new EditorBox;
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(4, 4, 4, 4);
  content_ = new TextContentField;
  content_->setMinimumHeight(80);
  boxLayout->addWidget(content_);
  column->addWidget(box);
  content_->onChange = [this](const QString& text) {
    // Matches the read-only state that refresh() sets: with no id or several, nothing is written.
    // The test also makes front() valid.
    if (ids_.size() != 1) return;
    const std::string id = ids_.front();
    editor_.applyClipProperty(id, true, [&](Clip& c) { c.textContent = text.toStdString(); });
    // The fit is given the id alone, so the new words have to be in the clip before it runs.
    editor_.fitTextClipToContent(id);
  };
  content_->onCommit = [this](const QString& text) {
    if (ids_.size() != 1) return;
    const std::string id = ids_.front();
    // Commits the final text even though onChange has already applied it live; the fit follows
    // here too, for the same reason.
    editor_.commitClipProperty(id, [&](Clip& c) { c.textContent = text.toStdString(); });
    editor_.fitTextClipToContent(id);
  };
  return block;
}

QWidget* TextTab::typographySection() {
  auto* section = new InspectorSection(QStringLiteral("Typography"), 10);
  font_ = new FontPickerField;
  font_->onPreview = [this](const QString& family) {
    editor_.applyTextStyles(ids_, true, [&](TextStyle& s) { s.fontName = family.toStdString(); });
  };
  font_->onChange = [this](const QString& family) {
    editor_.commitTextStyles(ids_, true, [&](TextStyle& s) { s.fontName = family.toStdString(); });
  };
  // Takes back what onPreview applied. revertClipProperty() works on one id, so the clips are put
  // back one by one.
  font_->onCancel = [this] {
    for (const std::string& id : ids_) editor_.revertClipProperty(id);
  };
  section->content()->addWidget(new InspectorRow(QStringLiteral("character"), QStringLiteral("Font"), std::nullopt, font_));

  traits_ = new TextStyleTraitButtons;
  traits_->onBold = [this](bool on) { editor_.commitTextStyles(ids_, true, [&](TextStyle& s) { s.isBold = on; }); };
  traits_->onItalic = [this](bool on) {
    editor_.commitTextStyles(ids_, true, [&](TextStyle& s) { s.isItalic = on; });
  };
  section->content()->addWidget(
      new InspectorRow(QStringLiteral("textformat"), QStringLiteral("Style"), std::nullopt, traits_));

  // The size is stored as it is shown, from 12 to 300 points.
  size_ = new ScrubbableNumberField(ScrubbableNumberField::wholeNumbers(12, 300, 1, QStringLiteral(" pt")));
  size_->onChanged = [this](double v) { editor_.applyTextStyles(ids_, true, [&](TextStyle& s) { s.fontSize = v; }); };
  size_->onCommit = [this](double v) { editor_.commitTextStyles(ids_, true, [&](TextStyle& s) { s.fontSize = v; }); };
  section->content()->addWidget(
      new InspectorRow(QStringLiteral("textformat.size"), QStringLiteral("Size"), std::nullopt, size_));
  return section;
}

// Builds one row with a colour well and a switch and leaves both in row, where refresh() finds
// them. setEnabled and setColor pick the part of the style to edit, so background, outline and
// shadow share this code. Each caller passes its own debounceKey, which keeps a waiting colour of
// one row apart from that of another.
QWidget* TextTab::toggleColorRow(ToggleColorRow& row, const QString& icon, const QString& label,
                                 const std::string& debounceKey, std::function<void(TextStyle&, bool)> setEnabled,
                                 std::function<void(TextStyle&, const TextStyle::RGBA&)> setColor) {
  auto* trailing = new QWidget;
  auto* layout = new QHBoxLayout(trailing);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  row.color = new ColorField(
      QColor(),
      [this, debounceKey, setColor](const QColor& c) {
        const TextStyle::RGBA color = toRGBA(c);
        // setColor and color are captured by value because the edit runs after the delay, when the
        // locals of this callback are gone.
        editor_.debouncedCommitTextStyles(ids_, debounceKey, [setColor, color](TextStyle& s) { setColor(s, color); });
      },
      true);
  row.toggle = new MiniSwitch;
  // clicked comes from a press and not from setChecked(), so refresh() can set the switch without
  // writing to the clips.
  connect(row.toggle, &QAbstractButton::clicked, this, [this, setEnabled](bool on) {
    editor_.commitTextStyles(ids_, false, [&](TextStyle& s) { setEnabled(s, on); });
  });
  layout->addWidget(row.color);
  layout->addWidget(row.toggle);
  return new InspectorRow(icon, label, std::nullopt, trailing);
}

QWidget* TextTab::appearanceSection() {
  auto* section = new InspectorSection(QStringLiteral("Appearance"), 10);
  color_ = new ColorField(
      QColor(),
      [this](const QColor& c) {
        const TextStyle::RGBA color = toRGBA(c);
        // Uses a key of its own, so a waiting text colour is not replaced by a change in one of
        // the rows below.
        editor_.debouncedCommitTextStyles(ids_, "textColor", [color](TextStyle& s) { s.color = color; });
      },
      true);
  section->content()->addWidget(
      new InspectorRow(QStringLiteral("paintpalette"), QStringLiteral("Color"), std::nullopt, color_));

  // Stored from 0 to 1 and shown times 100, so 0.35 reads 35%.
  opacity_ = new ScrubbableNumberField(ScrubbableNumberField::wholeNumbers(0, 1, 100, QStringLiteral("%")));
  // Opacity belongs to the clip and not to its text style, hence the clip property calls here.
  opacity_->onChanged = [this](double v) { editor_.applyClipProperties(ids_, false, [&](Clip& c) { c.opacity = v; }); };
  opacity_->onCommit = [this](double v) { editor_.commitClipProperties(ids_, [&](Clip& c) { c.opacity = v; }); };
  section->content()->addWidget(
      new InspectorRow(QStringLiteral("circle.lefthalf.filled"), QStringLiteral("Opacity"), std::nullopt, opacity_));

  section->content()->addWidget(toggleColorRow(
      background_, QStringLiteral("rectangle.fill"), QStringLiteral("Background"), "backgroundColor",
      [](TextStyle& s, bool on) { s.background.enabled = on; },
      [](TextStyle& s, const TextStyle::RGBA& c) { s.background.color = c; }));
  section->content()->addWidget(toggleColorRow(
      border_, QStringLiteral("a.square"), QStringLiteral("Outline"), "borderColor",
      [](TextStyle& s, bool on) { s.border.enabled = on; },
      [](TextStyle& s, const TextStyle::RGBA& c) { s.border.color = c; }));
  section->content()->addWidget(toggleColorRow(
      shadow_, QStringLiteral("square.on.square"), QStringLiteral("Shadow"), "shadowColor",
      [](TextStyle& s, bool on) { s.shadow.enabled = on; },
      [](TextStyle& s, const TextStyle::RGBA& c) { s.shadow.color = c; }));
  return section;
}

QWidget* TextTab::layoutSection() {
  auto* section = new InspectorSection(QStringLiteral("Layout"), 10);
  auto* picker = new QWidget;
  auto* row = new QHBoxLayout(picker);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  const std::pair<TextStyle::Alignment, const char*> segments[] = {{TextStyle::Alignment::left, "text.alignleft"},
                                                                   {TextStyle::Alignment::center, "text.aligncenter"},
                                                                   {TextStyle::Alignment::right, "text.alignright"}};
  for (const auto& [alignment, symbol] : segments) {
    SymbolButton* b = iconToggleButton(QString::fromLatin1(symbol));
    // A press comes after segments has gone out of scope, so the callback holds the value itself.
    const TextStyle::Alignment a = alignment;
    connect(b, &QAbstractButton::clicked, this, [this, a] {
      editor_.commitTextStyles(ids_, false, [&](TextStyle& s) { s.alignment = a; });
      // Sets the checked state of the buttons from the stored alignment, so a second press on the
      // chosen button leaves it checked.
      refresh();
    });
    // Kept for refresh(), which checks the matching button, and for the lookup in
    // alignmentButton().
    alignment_.emplace_back(alignment, b);
    row->addWidget(b);
  }
  section->content()->addWidget(
      new InspectorRow(QStringLiteral("text.alignleft"), QStringLiteral("Alignment"), std::nullopt, picker));
  position_ = new InspectorPositionFields(editor_);
  section->content()->addWidget(new InspectorRow(QStringLiteral("arrow.up.and.down.and.arrow.left.and.right"),
                                                 QStringLiteral("Position"), std::nullopt, position_));
  return section;
}

SymbolButton* TextTab::alignmentButton(TextStyle::Alignment alignment) const {
  for (const auto& [a, b] : alignment_)
    if (a == alignment) return b;
  return nullptr;
}

void TextTab::refresh() {
  clips_.clear();
  // Ids whose clip no longer exists are skipped. If none is left, the controls keep what they last
  // showed, and the code below can count on a first clip.
  for (const std::string& id : ids_)
    if (auto c = editor_.clipFor(id)) clips_.push_back(*c);
  if (clips_.empty()) return;
  const Clip& first = clips_.front();
  const TextStyle style = styleOf(first);

  content_->setBoundText(QString::fromStdString(first.textContent.value_or("")));
  // Goes by ids_, as the edit callbacks do: with two ids the words stay read-only even if one of
  // the clips is gone.
  const bool editable = ids_.size() == 1;
  content_->setReadOnly(!editable);
  content_->setEnabled(editable);
  setWidgetOpacity(content_, editable ? 1.0 : 0.35);

  font_->setCurrent(shared(&TextStyle::fontName));
  traits_->setStates(shared(&TextStyle::isBold), shared(&TextStyle::isItalic));
  size_->setValue(shared(&TextStyle::fontSize));
  color_->setDisplayColor(toQColor(style.color));
  // shared() reaches style fields only, so the clip's opacity is compared here. It starts from the
  // first clip and is emptied by a difference: 0.5, 0.5 and 0.8 show as mixed.
  std::optional<double> opacity = first.opacity;
  for (const Clip& c : clips_)
    if (c.opacity != first.opacity) opacity.reset();
  opacity_->setValue(opacity);

  // A part that is switched off still shows its stored colour, but dimmed and disabled, so the
  // colour is there again when the switch goes on.
  auto showRow = [](ToggleColorRow& row, bool enabled, const TextStyle::RGBA& color) {
    row.color->setDisplayColor(toQColor(color));
    row.color->setEnabled(enabled);
    setWidgetOpacity(row.color, enabled ? 1.0 : 0.35);
    row.toggle->setChecked(enabled);
  };
  showRow(background_, style.background.enabled, style.background.color);
  showRow(border_, style.border.enabled, style.border.color);
  showRow(shadow_, style.shadow.enabled, style.shadow.color);
  for (const auto& [a, b] : alignment_) b->setChecked(style.alignment == a);
  position_->setClips(clips_);
}

}  // namespace tremvalo
