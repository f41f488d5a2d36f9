/*
 * Builds the controls that edit a caption look and keeps them, the preview and the stored design
 * in step. Control callbacks go through edit, which changes a copy of the design, stores it,
 * refreshes the controls with sync and then tells the host through onChange. setDesign and
 * setCanvas refresh the same way but leave onChange alone, so the host hears only edits. While
 * sync runs, syncing_ makes edit ignore callbacks set off by the refresh itself. The section
 * builders must all run before the first sync, which uses the widgets they create.
 */
#include "views/media/captions/CaptionDesignSections.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "core/models/TextLayout.h"
#include "views/controls/ColorField.h"
#include "views/controls/FontPickerField.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/InspectorSection.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/controls/TextControls.h"
#include "views/controls/captions/CaptionAnimatedPreview.h"
#include "views/controls/captions/CaptionPresetGallery.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {
namespace {

// At 16:9 a box 267 wide is the first to reach this cap (267 / 1.778 floors to 150); a wider one
// leaves empty margins beside the picture.
constexpr double kPreviewMaxHeight = 150;

// The preview area: as wide as it is given and at most 150 high, holding
// the canvas-shaped picture centred; black, the centre guides, then the
// animated preview over them.
class PreviewBox : public QWidget {
 public:
  // The owner is kept by reference and read only while painting, so the box can be made while the
  // owner is still being constructed.
  PreviewBox(const CaptionDesignSections& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    preview = new CaptionAnimatedPreview(this);
  }

  // The aspect must be above zero, since heightForWidth and picture divide by it; sync ensures
  // this by raising both canvas sides to at least 1. place is called directly because a new aspect
  // can leave the box the same size, and then no resize event would move the preview.
  void setAspect(double aspect) {
    aspect_ = aspect;
    updateGeometry();
    place();
  }
  bool hasHeightForWidth() const override { return true; }
  // With width 260, a 16:9 canvas gives 146 (146.25 rounded down), while a 1080 × 1920 canvas
  // would need 462 and is held at 150.
  int heightForWidth(int w) const override {
    return static_cast<int>(std::min(kPreviewMaxHeight, std::floor(w / aspect_)));
  }
  QSize sizeHint() const override { return QSize(260, heightForWidth(260)); }

  // The largest rectangle of the canvas's shape that fits the box, centred. In a 300 × 150 box a
  // 9:16 canvas gets w = min(300, 84.375) = 84.375 and h = 150, with its left edge at about 107.8.
  QRectF picture() const {
    const double w = std::min<double>(width(), height() * aspect_);
    const double h = w / aspect_;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
  }

  CaptionAnimatedPreview* preview;

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  // Qt paints a child widget after its parent, so the animated preview lands on top of the black
  // ground and the guides drawn here.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath area = paint::roundedRect(QRectF(rect()), 6);
    p.setClipPath(area);
    const QRectF pic = picture();
    p.fillRect(pic, Qt::black);
    QColor guide = AppTheme::Accent::timecodeColor();
    guide.setAlphaF(0.8);
    // Each guide is half a pixel thick, 0.25 to either side of the centre. Whether it shows is
    // read from the owner's design at paint time, so a changed centre needs a repaint of this box.
    if (owner_.showsVerticalGuide()) p.fillRect(QRectF(pic.center().x() - 0.25, pic.top(), 0.5, pic.height()), guide);
    if (owner_.showsHorizontalGuide())
      p.fillRect(QRectF(pic.left(), pic.center().y() - 0.25, pic.width(), 0.5), guide);
    // The clip is lifted first so that it doesn't cut into the border; the 0.25 inset keeps the
    // 0.5 pen inside the widget.
    p.setClipping(false);
    p.setPen(QPen(AppTheme::Border::subtle(), 0.5));
    p.drawPath(paint::roundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6));
  }

 private:
  // Widget geometry takes whole pixels, so the preview can differ from the painted picture by a
  // fraction of a pixel.
  void place() { preview->setGeometry(picture().toRect()); }

  const CaptionDesignSections& owner_;
  double aspect_ = 16.0 / 9.0;
};

}  // namespace

// The button comes without a face text; each owner sets it from its own sync. With a null parent,
// the layout or row that takes the button must adopt it.
MenuButton* captionMenuButton(std::function<void(QMenu&)> build, QWidget* parent) {
  MenuButton::Look look;
  look.fontSize = 11;
  look.weight = AppTheme::FontWeight::medium;
  look.textColor = AppTheme::Text::tertiary();
  look.chevron = QStringLiteral("chevron.up.chevron.down");
  look.chevronSize = 9;
  look.chevronWeight = QFont::Normal;
  look.chevronColor = AppTheme::Text::tertiary();
  look.spacing = 2;
  look.horizontalPadding = 0;
  return new MenuButton(look, std::move(build), parent);
}

// There is no default branch, so a compiler that checks switches can point out a new enumerator; a
// value outside the three gives an empty string.
QString captionCaseName(CaptionCase c) {
  switch (c) {
    case CaptionCase::automatic: return QStringLiteral("Авто");
    case CaptionCase::upper: return QStringLiteral("ВЕЛИКІ ЛІТЕРИ");
    case CaptionCase::lower: return QStringLiteral("малі літери");
  }
  return {};
}

// 0.49 becomes 0.5, while 0.53 stays as it is. Writing the literal 0.5 matters because the guide
// tests compare with == and 0.5 is exact in binary.
double CaptionDesignSections::snapCenter(double v) { return std::abs(v - 0.5) < 0.02 ? 0.5 : v; }

// makeDivider is called once for each gap and isn't kept, so it must return a new widget every
// time. The closing sync fills the controls from the default design without calling onChange.
CaptionDesignSections::CaptionDesignSections(int canvasWidth, int canvasHeight, std::function<QWidget*()> makeDivider,
                                             QWidget* parent)
    : QWidget(parent), canvasWidth_(canvasWidth), canvasHeight_(canvasHeight) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(styleSection());
  if (makeDivider) column->addWidget(makeDivider());
  column->addWidget(animationSection());
  if (makeDivider) column->addWidget(makeDivider());
  column->addWidget(placementSection());
  sync();
}

// The equality test ends the round trip: a host that hands back the design it has just received
// from onChange causes no second refresh.
void CaptionDesignSections::setDesign(const CaptionDesign& design) {
  if (design == design_) return;
  design_ = design;
  sync();
}

// Only the preview depends on the canvas. The centre is stored as fractions, so it needs no
// conversion when the size changes.
void CaptionDesignSections::setCanvas(int width, int height) {
  if (width == canvasWidth_ && height == canvasHeight_) return;
  canvasWidth_ = width;
  canvasHeight_ = height;
  sync();
}

// An exact match is required. Values typed or dragged here have been snapped, but setDesign stores
// what it is given, so a centre of 0.501 from the host shows no guide.
bool CaptionDesignSections::showsVerticalGuide() const { return design_.center.x() == 0.5; }
bool CaptionDesignSections::showsHorizontalGuide() const { return design_.center.y() == 0.5; }
bool CaptionDesignSections::showsHighlightRow() const {
  return CaptionPreviewRender::isWordPreset(design_.animationPreset);
}

// The order matters: design_ is stored before sync reads it, and the controls are up to date
// before the host is called, so design() already returns the new look inside onChange. There is no
// comparison with the old value, so onChange also fires for an edit that changes nothing.
void CaptionDesignSections::edit(const std::function<void(CaptionDesign&)>& change) {
  if (syncing_) return;
  CaptionDesign next = design_;
  change(next);
  design_ = next;
  sync();
  if (onChange) onChange(design_);
}

void CaptionDesignSections::chooseCase(CaptionCase c) {
  edit([c](CaptionDesign& d) { d.textCase = c; });
}

QWidget* CaptionDesignSections::styleSection() {
  // The open state lives in styleExpanded_: the first callback reads it and the second writes it.
  // The other two sections work the same way with their own flags.
  style_ = new InspectorSection(
      QStringLiteral("Стиль"), [this] { return styleExpanded_; }, [this](bool on) { styleExpanded_ = on; }, 10);
  QVBoxLayout* rows = style_->content();

  font_ = new FontPickerField;
  const auto setFont = [this](const QString& family) {
    edit([&](CaptionDesign& d) { d.style.fontName = family.toStdString(); });
  };
  // A previewed font is written to the design just like a chosen one, so the host hears about
  // both.
  font_->onPreview = setFont;
  font_->onChange = setFont;
  rows->addWidget(new InspectorRow(QStringLiteral("character"), QStringLiteral("Шрифт"), std::nullopt, font_));

  traits_ = new TextStyleTraitButtons;
  traits_->onBold = [this](bool on) { edit([on](CaptionDesign& d) { d.style.isBold = on; }); };
  traits_->onItalic = [this](bool on) { edit([on](CaptionDesign& d) { d.style.isItalic = on; }); };
  rows->addWidget(new InspectorRow(QStringLiteral("textformat"), QStringLiteral("Накреслення"), std::nullopt, traits_));

  size_ = new ScrubbableNumberField(ScrubbableNumberField::wholeNumbers(12, 300, 1, QStringLiteral(" pt")));
  const auto setSize = [this](double v) { edit([v](CaptionDesign& d) { d.style.fontSize = v; }); };
  // Changes in progress and the final value share one path, so the design and the preview follow
  // the field as it moves.
  size_->onChanged = setSize;
  size_->onCommit = setSize;
  rows->addWidget(new InspectorRow(QStringLiteral("textformat.size"), QStringLiteral("Розмір"), std::nullopt, size_));

  // The empty QColor is only a placeholder until the constructor's sync sets the real one.
  color_ = new ColorField(
      QColor(), [this](const QColor& c) { edit([&](CaptionDesign& d) { d.style.color = rgbaFromColor(c); }); }, true);
  rows->addWidget(new InspectorRow(QStringLiteral("paintpalette"), QStringLiteral("Колір"), std::nullopt, color_));
  rows->addWidget(new InspectorRow(QStringLiteral("rectangle.fill"), QStringLiteral("Тло"), std::nullopt,
                                   fillControl(true)));
  rows->addWidget(new InspectorRow(QStringLiteral("a.square"), QStringLiteral("Обведення"), std::nullopt,
                                   fillControl(false)));

  // The check mark is worked out from design_ when this callback runs, not when the button is
  // made. Each action captures its own copy of c, because it is triggered after the loop has
  // ended.
  caseMenu_ = captionMenuButton([this](QMenu& menu) {
    for (CaptionCase c : kAllCaptionCases) {
      QAction* a = menu.addAction(captionCaseName(c));
      a->setCheckable(true);
      a->setChecked(c == design_.textCase);
      connect(a, &QAction::triggered, this, [this, c] { chooseCase(c); });
    }
  });
  rows->addWidget(new InspectorRow(QStringLiteral("textformat"), QStringLiteral("Регістр"), std::nullopt, caseMenu_));
  return style_;
}

// One builder serves both the background and the outline, which have the same Fill type; the flag
// picks the field to edit and the members that keep the two controls.
QWidget* CaptionDesignSections::fillControl(bool background) {
  auto* trailing = new QWidget;
  auto* layout = new QHBoxLayout(trailing);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // The explicit reference return type is essential: without it the lambda would return a copy and
  // the edits would be lost. It takes the design as an argument because edit works on a copy, not
  // on design_.
  auto fill = [background](CaptionDesign& d) -> TextStyle::Fill& {
    return background ? d.style.background : d.style.border;
  };
  auto* color = new ColorField(
      QColor(), [this, fill](const QColor& c) { edit([&](CaptionDesign& d) { fill(d).color = rgbaFromColor(c); }); },
      true);
  auto* toggle = new MiniSwitch;
  // Qt emits clicked for a user's click but not for setChecked, so sync can set the switch without
  // coming back here.
  connect(toggle, &QAbstractButton::clicked, this,
          [this, fill](bool on) { edit([&](CaptionDesign& d) { fill(d).enabled = on; }); });
  layout->addWidget(color);
  layout->addWidget(toggle);
  (background ? backgroundColor_ : borderColor_) = color;
  (background ? backgroundSwitch_ : borderSwitch_) = toggle;
  return trailing;
}

QWidget* CaptionDesignSections::animationSection() {
  animation_ = new InspectorSection(
      QStringLiteral("Анімація"), [this] { return animationExpanded_; },
      [this](bool on) { animationExpanded_ = on; }, 10);
  gallery_ = new CaptionPresetGallery;
  gallery_->onSelect = [this](TextAnimation::Preset p) { edit([p](CaptionDesign& d) { d.animationPreset = p; }); };
  animation_->content()->addWidget(gallery_);
  highlight_ = new ColorField(
      QColor(), [this](const QColor& c) { edit([&](CaptionDesign& d) { d.animationHighlight = rgbaFromColor(c); }); },
      true);
  // The row is always built; sync shows it only for word presets, hiding the label and help text
  // along with the colour.
  highlightRow_ = new InspectorRow(QStringLiteral("highlighter"), QStringLiteral("Підсвітка"),
                                   QStringLiteral("Колір активного слова."), highlight_);
  animation_->content()->addWidget(highlightRow_);
  return animation_;
}

QWidget* CaptionDesignSections::placementSection() {
  placement_ = new InspectorSection(
      QStringLiteral("Розташування"), [this] { return placementExpanded_; },
      [this](bool on) { placementExpanded_ = on; }, 10);
  auto* box = new PreviewBox(*this, nullptr);
  // Kept as a plain QWidget because PreviewBox is local to this source. sync casts it back, so
  // nothing but a PreviewBox may be stored here.
  previewBox_ = box;
  preview_ = box->preview;
  placement_->content()->addWidget(box);

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addStretch(1);
  row->addSpacing(4);
  // Builds one letter-and-field pair and adds it to the row. The field's range of 0 to 1 is the
  // stored canvas fraction itself, so no conversion is needed on writing.
  const auto posField = [this, row](const QString& letter, bool isX) {
    auto* group = new QHBoxLayout;
    group->setSpacing(2);
    group->addWidget(inspectorLabel(letter, 10, AppTheme::FontWeight::medium, AppTheme::Text::tertiary()));
    auto* field = new ScrubbableNumberField(ScrubbableNumberField::wholeNumbers(0, 1, 100, QStringLiteral("%")));
    const auto write = [this, isX](double v) {
      // Snapping comes before the edit, so the sync inside edit also puts the snapped value back
      // into the field: entering 0.49 leaves it at 0.5.
      const double snapped = snapCenter(v);
      edit([&](CaptionDesign& d) { isX ? d.center.setX(snapped) : d.center.setY(snapped); });
    };
    field->onChanged = write;
    field->onCommit = write;
    group->addWidget(field);
    row->addLayout(group);
    return field;
  };
  x_ = posField(QStringLiteral("X"), true);
  y_ = posField(QStringLiteral("Y"), false);
  placement_->content()->addLayout(row);
  return placement_;
}

// Copies the design and canvas into every control. Setters may fire the same callbacks as a user's
// edit; with syncing_ set, edit drops them, which prevents recursion and false onChange calls.
void CaptionDesignSections::sync() {
  syncing_ = true;
  const TextStyle& s = design_.style;
  font_->setCurrent(s.fontName);
  traits_->setStates(s.isBold, s.isItalic);
  size_->setValue(s.fontSize);
  color_->setDisplayColor(qtColor(s.color));
  // Switching a fill off dims and disables its colour field but keeps the colour, so switching it
  // on again brings the same colour back.
  for (bool background : {true, false}) {
    const TextStyle::Fill& fill = background ? s.background : s.border;
    ColorField* color = background ? backgroundColor_ : borderColor_;
    MiniSwitch* toggle = background ? backgroundSwitch_ : borderSwitch_;
    color->setDisplayColor(qtColor(fill.color));
    color->setEnabled(fill.enabled);
    setWidgetOpacity(color, fill.enabled ? 1.0 : 0.35);
    toggle->setChecked(fill.enabled);
  }
  caseMenu_->setFaceText(captionCaseName(design_.textCase));
  gallery_->setSelection(design_.animationPreset);
  gallery_->setHighlight(design_.animationHighlight);
  highlight_->setDisplayColor(qtColor(design_.animationHighlight));
  highlightRow_->setVisible(showsHighlightRow());
  x_->setValue(design_.center.x());
  y_->setValue(design_.center.y());

  // A canvas side of zero or less counts as 1, which avoids a division by zero and a zero aspect:
  // 0 × 0 is treated as a square.
  const int cw = std::max(canvasWidth_, 1);
  const int ch = std::max(canvasHeight_, 1);
  static_cast<PreviewBox*>(previewBox_)->setAspect(double(cw) / ch);
  CaptionAnimatedPreview::Inputs inputs;
  inputs.text = kSampleText;
  inputs.style = design_.style;
  inputs.center = design_.center;
  inputs.preset = design_.animationPreset;
  inputs.highlight = design_.animationHighlight;
  inputs.canvas = QSizeF(cw, ch);
  preview_->setInputs(std::move(inputs));
  // The guides belong to the box, not to the preview, so the box needs its own repaint when only
  // the centre has moved.
  previewBox_->update();
  for (InspectorSection* section : {style_, animation_, placement_}) section->sync();
  syncing_ = false;
}

}  // namespace tremvalo
