#include "views/preview/OutputLoudnessControl.h"

#include <QHBoxLayout>
#include <QSizePolicy>

#include "services/preview/PreviewPanelModel.h"
#include "session/editor/EditorViewModel.h"
#include "views/preview/PreviewBars.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace pp = preview_panel;
using preview_bars::makeLabel;
using preview_bars::q;

OutputLoudnessControl::OutputLoudnessControl(EditorViewModel& editor, QWidget* parent)
    : QWidget(parent), editor_(&editor) {
  setObjectName(QStringLiteral("OutputLoudnessControl"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbols::icon(QStringLiteral("speaker.wave.2"), AppTheme::Text::muted(), 12).pixmap(12, 12));
  icon->setFixedWidth(12);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(int(pp::kLoudnessOffStop), -9);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  slider_->setMinimumWidth(120);
  label_ = makeLabel({}, 10, AppTheme::Text::secondary(), this);
  label_->setMinimumWidth(96);
  label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(icon);
  row->addWidget(slider_);
  row->addWidget(label_);
  setToolTip(QString::fromUtf8(
      "Нормалізація гучності виходу — діє однаково на прев'ю й експорт. «Без нормалізації» — звук лишається як на "
      "таймлайні (це НЕ тиша); −14 LUFS — еталон YouTube. Праворуч гучніше."));
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (updating_ || !editor_) return;
    pp::setLoudnessSlider(*editor_, v);
  });
  for (auto signal : {&EditorViewModel::loudnessNormalizationEnabledChanged,
                      &EditorViewModel::outputLoudnessTargetLUFSChanged})
    connect(&editor, signal, this, &OutputLoudnessControl::refresh);
  refresh();
}

void OutputLoudnessControl::refresh() {
  if (!editor_) return;
  updating_ = true;
  slider_->setValue(int(std::lround(pp::loudnessSliderValue(*editor_))));
  updating_ = false;
  const QString text = q(compact_ ? pp::loudnessShortLabel(*editor_) : pp::loudnessLabel(*editor_));
  if (text == label_->text()) return;
  label_->setText(text);
  updateGeometry();
  emit idealWidthChanged();
}

void OutputLoudnessControl::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  slider_->setMinimumWidth(compact ? 84 : 120);
  label_->setMinimumWidth(compact ? 34 : 96);
  refresh();
  updateGeometry();
}

int OutputLoudnessControl::idealWidth(bool compact) const {
  const QString text =
      editor_ ? q(compact ? pp::loudnessShortLabel(*editor_) : pp::loudnessLabel(*editor_)) : QString();
  const int labelWidth = std::max(compact ? 34 : 96, label_->fontMetrics().horizontalAdvance(text) + 4);
  const int spacing = layout()->spacing();
  return 12 + spacing + (compact ? 84 : 120) + spacing + labelWidth;
}

QSize OutputLoudnessControl::sizeHint() const {
  return {idealWidth(compact_), QWidget::sizeHint().height()};
}

}  // namespace tremvalo
