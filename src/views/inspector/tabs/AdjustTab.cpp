/*
 * Builds the Adjust tab's sections and carries values both ways between their controls and the
 * selected clips. A control reports movement through a live callback, which ends in
 * applyEffects(), and the finished gesture through a commit callback, which ends in
 * commitEffects() under a named undo step. Both run a list edit from the adjust namespace on the
 * clips whose ids are in clips_. In the other direction refresh() reloads clips_ and sets the
 * controls from it. Fold states are kept in the InspectorView, not here, and the constructor reads
 * them while building.
 */
#include "views/inspector/tabs/AdjustTab.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "views/controls/InspectorKit.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/controls/adjust/AdjustSlider.h"
#include "views/controls/adjust/ColorWheelControl.h"
#include "views/controls/adjust/CurveEditorView.h"
#include "views/controls/adjust/HueCurveEditorView.h"
#include "views/inspector/InspectorView.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

using adjust::EffectControl;
using adjust::EffectIds;

namespace {

constexpr int kRowHeight = 22;
constexpr int kLabelWidth = 106;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A block that draws a hairline along its bottom edge; a header that is a
// click target of its own (its buttons take their own clicks).
class Block : public QWidget {
 public:
  // A default QColor is invalid, which paintEvent() takes as no fill.
  explicit Block(QColor fill = {}) : fill_(fill) {}
  std::function<void()> onClick;
  bool divider = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (fill_.isValid()) p.fillRect(rect(), fill_);
    // Half a logical pixel high: in a block 40 high the line covers 39.5 to 40, one device pixel
    // on a 2x display.
    if (divider) p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), AppTheme::Border::primary());
  }
  void mousePressEvent(QMouseEvent* event) override {
    // The base class is not called, so the press stays accepted and goes no further up the
    // parents, whichever button it was.
    if (event->button() == Qt::LeftButton && onClick) onClick();
  }

 private:
  QColor fill_;
};

QString chevronSymbol(bool expanded) {
  return expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

// Flips `title` in a fold set; true when it is now expanded.
bool flipFold(std::set<std::string>& collapsed, const QString& title) {
  // The set holds the collapsed titles, so a title it has never seen is expanded. erase() returns
  // 1 when the title was in it, which means it was folded and now opens.
  const std::string key = title.toStdString();
  if (collapsed.erase(key)) return true;
  collapsed.insert(key);
  return false;
}

SymbolButton* chevron(bool expanded) {
  auto* c = new SymbolButton(chevronSymbol(expanded),
                             {.symbolSize = 9, .color = AppTheme::Text::muted(), .frame = {12, 12}, .hoverHighlight = false});
  // Clicks go to the header behind it.
  c->setAttribute(Qt::WA_TransparentForMouseEvents);
  return c;
}

QLabel* rowLabel(const QString& text) {
  QLabel* label = inspectorLabel(text, 11, QFont::Normal, AppTheme::Text::secondary());
  label->setFixedWidth(kLabelWidth);
  return label;
}

// Only ids go to the editor. An edit then runs on the Clip the editor hands over, not on the copy
// held in clips_.
std::vector<std::string> idsOf(const std::vector<Clip>& clips) {
  std::vector<std::string> ids;
  ids.reserve(clips.size());
  for (const Clip& c : clips) ids.push_back(c.id);
  return ids;
}

// Label and gradient stay empty: upsertControl() needs only the effect and the key, and the undo
// name is passed separately.
EffectControl wheelControl(const std::string& key) { return {adjust::kWheelsEffect, key, {}, {}}; }

}  // namespace

AdjustTab::AdjustTab(InspectorView& view, QWidget* parent)
    : InspectorPane(parent), view_(view), editor_(view.editor()) {
  // The handlers set up below read clips_ when they fire, not now, so they act on whatever
  // refresh() loaded last.
  clips_ = view_.nonTextVisualClips();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto basic = new QWidget;
  {
    auto* groups = new QVBoxLayout(basic);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(10);
    // Besides returning a widget, adjustSubgroup() records its group and rows in groups_ and
    // rows_, which refresh() and the lookups walk later.
    for (const adjust::Subgroup& g : adjust::basicSubgroups()) groups->addWidget(adjustSubgroup(g));
  }
  column->addWidget(adjustSection(QStringLiteral("Basic Correction"), adjust::basicEffectIds(), basic));
  column->addWidget(adjustSection(QStringLiteral("Curves"), {"color.curves"}, curvesContent()));
  column->addWidget(adjustSection(QStringLiteral("Color Wheels"), {adjust::kWheelsEffect}, wheelsContent()));
  column->addWidget(adjustSection(QStringLiteral("Hue Curves"), {"color.hueCurves"}, hueCurvesContent()));
  column->addWidget(adjustSection(QStringLiteral("LUTs"), {adjust::kLutEffect}, lutContent()));
  column->addWidget(adjustSection(QStringLiteral("Effects"), adjust::effectsEffectIds(),
                                  effectsContent(adjust::effectsSubgroups())));
  column->addStretch(1);
  // Must come last: refresh() uses the curve editors without a null check, and they exist only
  // once the sections above are built.
  refresh();
}

// ---- Building ----

QWidget* AdjustTab::adjustSection(const QString& title, EffectIds ids, QWidget* content) {
  // Held by unique_ptr, so a pointer handed out by section() stays valid when sections_ grows.
  auto s = std::make_unique<Section>();
  s->title = title;
  s->ids = std::move(ids);
  const bool expanded = !view_.collapsedAdjustSections.contains(title.toStdString());

  auto* block = new Block;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new Block(AppTheme::Background::raised());
  // The line parts the header from open content; toggleSection() keeps it in step with the fold
  // state.
  header->divider = expanded;
  header->onClick = [this, title] { toggleSection(title); };
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(6);
  s->chevron = chevron(expanded);
  row->addWidget(s->chevron);
  row->addWidget(sectionTitleLabel(title));
  row->addStretch(1);
  s->reset = resetButton(QStringLiteral("Reset ") + title.toLower());
  // The ids are copied into the handler because s is moved into sections_ at the end. The undo
  // name keeps the title's capitals ("Reset Color Wheels"), while the button's text has it in
  // lower case.
  connect(s->reset, &QAbstractButton::clicked, this, [this, ids = s->ids, title] {
    resetEffects(ids, clips_, QStringLiteral("Reset ") + title);
  });
  row->addWidget(s->reset);
  s->toggle = new QCheckBox;
  s->toggle->setFocusPolicy(Qt::NoFocus);
  // clicked, not toggled: refreshSections() calls setChecked(), which would emit toggled and turn
  // a mere refresh into an edit. clicked comes only from a click.
  connect(s->toggle, &QCheckBox::clicked, this, [this, ids = s->ids](bool on) { setSectionEnabled(ids, clips_, on); });
  row->addWidget(s->toggle);
  s->header = header;
  column->addWidget(header);

  // The padding belongs to the holder, and the holder is what gets hidden, so a folded section
  // leaves no empty margin.
  auto* holder = new QWidget;
  auto* inner = new QVBoxLayout(holder);
  inner->setContentsMargins(14, 10, 14, 10);
  inner->setSpacing(10);
  inner->addWidget(content);
  holder->setVisible(expanded);
  s->content = holder;
  column->addWidget(holder);
  sections_.push_back(std::move(s));
  return block;
}

QWidget* AdjustTab::adjustSubgroup(const adjust::Subgroup& subgroup) {
  auto g = std::make_unique<Group>();
  g->title = qs(subgroup.title);
  // Subgroups have their own fold set, apart from the sections'. Within it the title is the only
  // key, so titles must differ across "Basic Correction" and "Effects".
  const bool expanded = !view_.collapsedAdjustSubgroups.contains(subgroup.title);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* header = new Block;
  header->divider = false;
  header->onClick = [this, title = g->title] { toggleSubgroup(title); };
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  g->chevron = chevron(expanded);
  row->addWidget(g->chevron);
  row->addWidget(sectionTitleLabel(g->title));
  row->addStretch(1);
  g->header = header;
  column->addWidget(header);
  auto* rows = new QWidget;
  auto* rowColumn = new QVBoxLayout(rows);
  rowColumn->setContentsMargins(0, 0, 0, 0);
  rowColumn->setSpacing(4);
  // A control that the catalogue does not know yields no row and is left out.
  for (const EffectControl& c : subgroup.controls)
    if (QWidget* r = adjustmentRow(c)) rowColumn->addWidget(r);
  rows->setVisible(expanded);
  g->rows = rows;
  column->addWidget(rows);
  groups_.push_back(std::move(g));
  return box;
}

ScrubbableNumberField::Config AdjustTab::rowFieldConfig(const EffectParamSpec& spec) {
  const double span = spec.range.upperBound - spec.range.lowerBound;
  ScrubbableNumberField::Config config;
  config.lower = spec.range.lowerBound;
  config.upper = spec.range.upperBound;
  // Narrow ranges need decimals: -1 to 1 spans 2 and shows two, while 0 to 100 shows whole
  // numbers. A span of exactly 20 still gets decimals.
  config.format = span <= 20 ? QStringLiteral("%.2f") : QStringLiteral("%.0f");
  config.valueSuffix = spec.unit.empty() ? QString() : QStringLiteral(" ") + qs(spec.unit);
  // A span of 200 gives 1 and a span of 20 gives 0.1. A span of 1 would give 0.005 and is raised
  // to 0.01, so narrow ranges still respond to a drag.
  config.dragSensitivity = std::max(span / 200, 0.01);
  config.fieldWidth = 50;
  return config;
}

QWidget* AdjustTab::adjustmentRow(const EffectControl& control) {
  const EffectParamSpec* spec = adjust::specFor(control.effectId, control.paramKey);
  // Returning before a Row is recorded is what lets refresh() dereference the spec of each entry
  // in rows_.
  if (!spec) return nullptr;
  auto r = std::make_unique<Row>();
  r->control = control;
  r->label = qs(control.label.value_or(spec->label));
  auto* widget = new QWidget;
  widget->setFixedHeight(kRowHeight);
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(rowLabel(r->label));
  r->slider = new AdjustSlider;
  r->slider->setRange(spec->range.lowerBound, spec->range.upperBound);
  r->slider->setGradient(control.gradient);
  r->slider->setDefaultValue(spec->defaultValue);
  row->addWidget(r->slider, 1);
  r->field = new ScrubbableNumberField(rowFieldConfig(*spec));
  row->addWidget(r->field);

  // A copy of its own, because the handlers outlive this call and r is moved away below. They
  // capture the control by value for the same reason.
  const QString label = r->label;
  // Slider and field share this pair of handlers, so both make the same edit under the same undo
  // name.
  auto live = [this, control, label](double v) { setControlParam(control, label, v, clips_, false); };
  auto commit = [this, control, label](double v) { setControlParam(control, label, v, clips_, true); };
  r->slider->onChanged = live;
  r->slider->onCommit = commit;
  r->field->onChanged = live;
  r->field->onCommit = commit;
  rows_.push_back(std::move(r));
  return widget;
}

QWidget* AdjustTab::curvesContent() {
  curves_ = new CurveEditorView(&editor_);
  curves_->onChange = [this](CurveChannel channel, std::vector<CurvePoint> pts) {
    // The edited channel is written to each clip, though the editor shows only the first clip's
    // curve; their other channels are kept. The points are copied for each run rather than moved,
    // since the edit may run for several clips.
    applyEffects(clips_, [&](auto& l) { adjust::setCurveChannel(l, channel, pts); });
  };
  curves_->onCommit = [this](CurveChannel channel, std::vector<CurvePoint> pts) {
    commitEffects(clips_, QStringLiteral("Edit Curves"), [&](auto& l) { adjust::setCurveChannel(l, channel, pts); });
  };
  return curves_;
}

QWidget* AdjustTab::hueCurvesContent() {
  hueCurves_ = new HueCurveEditorView(&editor_);
  hueCurves_->onChange = [this](HueCurves::Channel channel, std::vector<CurvePoint> pts) {
    applyEffects(clips_, [&](auto& l) { adjust::setHueCurveChannel(l, channel, pts); });
  };
  hueCurves_->onCommit = [this](HueCurves::Channel channel, std::vector<CurvePoint> pts) {
    // The same edit as in the live handler, repeated in full, so the commit does not depend on a
    // live change having come first.
    commitEffects(clips_, QStringLiteral("Edit Hue Curves"),
                  [&](auto& l) { adjust::setHueCurveChannel(l, channel, pts); });
  };
  return hueCurves_;
}

QWidget* AdjustTab::wheelsContent() {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addStretch(1);
  for (const adjust::Wheel& w : adjust::kWheels) {
    const std::string prefix = w.prefix;
    // The prefix forms the three keys of a wheel: "lift" gives "lift_x" and "lift_y" for the
    // colour and "lift_m" for the master.
    const std::string masterKey = prefix + "_m";
    // Used when the catalogue lacks the master key. The wheel is still built then, unlike a slider
    // row, which is dropped.
    double lower = 0, upper = 2, fallback = 0;
    if (const EffectParamSpec* spec = adjust::specFor(adjust::kWheelsEffect, masterKey)) {
      lower = spec->range.lowerBound;
      upper = spec->range.upperBound;
      fallback = spec->defaultValue;
    }
    auto* control = new ColorWheelControl(QString::fromLatin1(w.title), lower, upper, fallback);
    const QString title = QString::fromLatin1(w.title);
    control->onColorChanged = [this, prefix](double x, double y) { setWheelColor(prefix, x, y, clips_, false); };
    control->onColorCommit = [this, prefix](double x, double y) { setWheelColor(prefix, x, y, clips_, true); };
    // The master is a single parameter and takes the same path as a slider row, so its undo name
    // reads "Change Lift"; the colour's reads "Adjust Lift".
    control->onMasterChanged = [this, masterKey, title](double v) {
      setControlParam(wheelControl(masterKey), title, v, clips_, false);
    };
    control->onMasterCommit = [this, masterKey, title](double v) {
      setControlParam(wheelControl(masterKey), title, v, clips_, true);
    };
    // Keyed by prefix, so refresh() can form the parameter keys again without the wheel table.
    wheels_[prefix] = control;
    row->addWidget(control, 0, Qt::AlignTop);
  }
  row->addStretch(1);
  return box;
}

QWidget* AdjustTab::effectsContent(const std::vector<adjust::Subgroup>& groups) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  for (const adjust::Subgroup& g : groups) column->addWidget(adjustSubgroup(g));
  return box;
}

// ---- Folding ----

void AdjustTab::toggleSection(const QString& title) {
  // The stored state flips first, and the widgets then follow the result.
  const bool expand = flipFold(view_.collapsedAdjustSections, title);
  for (auto& s : sections_)
    if (s->title == title) {
      s->content->setVisible(expand);
      s->chevron->setSymbol(chevronSymbol(expand));
      // The cast relies on adjustSection() always storing a Block as the header. The divider is a
      // plain field read while painting, so the header has to be repainted below.
      static_cast<Block*>(s->header)->divider = expand;
      s->header->update();
    }
}

void AdjustTab::toggleSubgroup(const QString& title) {
  // No repaint is needed here, as a subgroup's header never draws its divider.
  const bool expand = flipFold(view_.collapsedAdjustSubgroups, title);
  for (auto& g : groups_)
    if (g->title == title) {
      g->rows->setVisible(expand);
      g->chevron->setSymbol(chevronSymbol(expand));
    }
}

// ---- Edits ----

void AdjustTab::commitEffects(const std::vector<Clip>& clips, const QString& actionName,
                              const adjust::EffectListEdit& edit) {
  // Takes the clips only for their ids, then shares the form below.
  commitEffects(editor_, idsOf(clips), actionName, edit);
}

// Works from its arguments alone and touches no state of the tab.
void AdjustTab::commitEffects(EditorViewModel& editor, const std::vector<std::string>& clipIds,
                              const QString& actionName, const adjust::EffectListEdit& edit) {
  // The group's name replaces the generic one of the commit's own step.
  namedUndoStep(editor, actionName, [&] {
    editor.commitClipProperties(clipIds, [&](Clip& c) { adjust::editEffects(c, edit); });
  });
}

void AdjustTab::applyEffects(const std::vector<Clip>& clips, const adjust::EffectListEdit& edit) {
  // Puts the same edit on the clips during a drag, without opening a named undo step;
  // commitEffects() does that when the gesture ends.
  editor_.applyClipProperties(idsOf(clips), false, [&](Clip& c) { adjust::editEffects(c, edit); });
}

void AdjustTab::setControlParam(const EffectControl& control, const QString& label, double value,
                                const std::vector<Clip>& clips, bool commit) {
  // The lambda refers to this call's arguments, so it must have run by the time the method
  // returns.
  auto edit = [&](std::vector<Effect>& l) { adjust::upsertControl(l, control, value); };
  if (commit)
    commitEffects(clips, QStringLiteral("Change ") + label, edit);
  else
    applyEffects(clips, edit);
}

void AdjustTab::setWheelColor(const std::string& prefix, double x, double y, const std::vector<Clip>& clips,
                              bool commit) {
  // Both axes go into one edit, so a move of the colour point is one undo step, not two.
  auto edit = [&](std::vector<Effect>& l) { adjust::setWheelColor(l, prefix, x, y); };
  if (!commit) return applyEffects(clips, edit);
  QString name = qs(prefix);
  // Turns "gamma" into "Gamma" for "Adjust Gamma"; the test keeps an empty prefix from being
  // indexed.
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  commitEffects(clips, QStringLiteral("Adjust ") + name, edit);
}

void AdjustTab::resetEffects(const EffectIds& ids, const std::vector<Clip>& clips, const QString& actionName) {
  // Resetting removes the effects instead of writing defaults, because a missing effect already
  // reads as its defaults.
  commitEffects(clips, actionName, [&](auto& l) { adjust::removeEffects(l, ids); });
}

void AdjustTab::setSectionEnabled(const EffectIds& ids, const std::vector<Clip>& clips, bool enabled) {
  // Sets one state for the whole selection. With one clip on and one off the box shows unchecked,
  // so a click passes true and switches both on. Parameter values are untouched.
  commitEffects(clips, enabled ? QStringLiteral("Enable Section") : QStringLiteral("Disable Section"),
                [&](auto& l) { adjust::setEffectsEnabled(l, ids, enabled); });
}

// ---- Lookups ----

const AdjustTab::Section* AdjustTab::section(const QString& title) const {
  // Matches the exact title as shown; null when there is none.
  for (const auto& s : sections_)
    if (s->title == title) return s.get();
  return nullptr;
}

const AdjustTab::Group* AdjustTab::group(const QString& title) const {
  for (const auto& g : groups_)
    if (g->title == title) return g.get();
  return nullptr;
}

const AdjustTab::Row* AdjustTab::row(const std::string& effectId, const std::string& paramKey) const {
  // Null also for a control whose row was never built because the catalogue lacks it.
  for (const auto& r : rows_)
    if (r->control.effectId == effectId && r->control.paramKey == paramKey) return r.get();
  return nullptr;
}

ColorWheelControl* AdjustTab::wheel(const std::string& prefix) const {
  auto it = wheels_.find(prefix);
  return it == wheels_.end() ? nullptr : it->second;
}

// ---- Values ----

void AdjustTab::refresh() {
  // Has to come first, since the steps below read clips_.
  clips_ = view_.nonTextVisualClips();
  refreshSections();
  for (const auto& r : rows_) {
    // Not null here, because adjustmentRow() records a row only after finding its spec.
    const EffectParamSpec& spec = *adjust::specFor(r->control.effectId, r->control.paramKey);
    // An empty selection gives no common value either, and is shown like clips that differ.
    const auto common =
        adjust::commonValue(clips_, [&](const Clip& c) { return adjust::controlValue(c, r->control, spec); });
    // Clips that differ: the slider at its default, the field mixed.
    r->slider->setValue(common.value_or(spec.defaultValue));
    r->field->setValue(common);
  }
  for (const auto& [prefix, control] : wheels_) {
    const std::string masterKey = prefix + "_m";
    const EffectParamSpec* spec = adjust::specFor(adjust::kWheelsEffect, masterKey);
    const double masterDefault = spec ? spec->defaultValue : 0;
    // The three values are compared separately, and one that differs falls back alone: clips at
    // (0.2, 0.1) and (0.2, 0.3) show the point at (0.2, 0). The wheel is given no mixed state.
    auto value = [&](const std::string& key, double fallback) {
      return adjust::commonValue(clips_, [&](const Clip& c) { return adjust::wheelParam(c, key, fallback); })
          .value_or(fallback);
    };
    control->setValues(value(prefix + "_x", 0), value(prefix + "_y", 0), value(masterKey, masterDefault));
  }
  const std::vector<Effect> none;
  // Emptiness is tested before front() is called. No clips and an absent list both read as the
  // empty list, and being a named local it can be bound without a copy.
  const std::vector<Effect>& first = clips_.empty() || !clips_.front().effects ? none : *clips_.front().effects;
  // The curve editors show the first clip alone, with no comparison across the selection as the
  // rows have.
  curves_->setCurve(adjust::curve(first));
  hueCurves_->setCurves(HueCurves::read(first));
  refreshLUT();
}

void AdjustTab::refreshSections() {
  for (const auto& s : sections_) {
    // With nothing to reset or switch, the button is hidden and the box stays checked but
    // disabled, so a click cannot commit an edit that would change nothing.
    const bool adjusted = adjust::anyAdjusted(s->ids, clips_);
    s->reset->setVisible(adjusted);
    s->toggle->setChecked(adjusted ? adjust::sectionEnabled(s->ids, clips_) : true);
    s->toggle->setEnabled(adjusted);
    s->toggle->setToolTip(adjusted ? QStringLiteral("Enable ") + s->title.toLower()
                                   : QStringLiteral("No adjustments yet"));
  }
}

}  // namespace tremvalo
