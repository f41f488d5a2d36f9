/*
 * Shows and edits the animation of the selected text clips, reading and writing through the
 * session by clip id. The ids are taken once in the constructor. A chosen preset is committed at
 * once, a highlight colour through a debounced commit, and both reach the ids that targetIds()
 * widens to whole caption groups. refresh() sets the controls from the first clip alone.
 */
#include "views/inspector/tabs/TextAnimateTab.h"

#include <QVBoxLayout>
#include <algorithm>

#include "session/editor/EditorViewModel.h"
#include "views/controls/ColorField.h"
#include "views/controls/InspectorSection.h"
#include "views/controls/captions/CaptionPresetGallery.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/tabs/TextTab.h"

namespace tremvalo {
namespace {

constexpr const char* kHighlightKey = "textHighlight";

// Relies on the enum's order: wordReveal and the presets declared after it count as word presets.
bool isWordPreset(TextAnimation::Preset p) {
  return static_cast<int>(p) >= static_cast<int>(TextAnimation::Preset::wordReveal);
}

}  // namespace

TextAnimateTab::TextAnimateTab(InspectorView& view, QWidget* parent)
    : InspectorPane(parent), view_(view), editor_(view.editor()) {
  for (const Clip& c : view_.selectedTextClips()) ids_.push_back(c.id);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  auto* section = new InspectorSection(QStringLiteral("Animation"), 10);
  gallery_ = new CaptionPresetGallery;
  gallery_->onSelect = [this](TextAnimation::Preset p) { setPreset(p); };
  section->content()->addWidget(gallery_);
  highlight_ = new ColorField(QColor(), [this](const QColor& c) { setHighlight(toRGBA(c)); }, true);
  highlightRow_ = new InspectorRow(QStringLiteral("highlighter"), QStringLiteral("Highlight"), std::nullopt, highlight_);
  section->content()->addWidget(highlightRow_);
  column->addWidget(section);
  column->addStretch(1);
  refresh();
}

TextAnimation TextAnimateTab::currentAnimation() const {
  if (!ids_.empty())
    if (auto c = editor_.clipFor(ids_.front()); c && c->textAnimation) return *c->textAnimation;
  return TextAnimation{TextAnimation::Preset::none, 6, std::nullopt};
}

std::vector<std::string> TextAnimateTab::targetIds() const {
  std::vector<std::string> out;
  auto add = [&out](const std::string& id) {
    // Drops repeats but keeps first-seen order, so two selected clips of one group list that group
    // once.
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  for (const std::string& id : ids_) {
    // An id that findClip() does not know gives no clip here and is passed on as it stands.
    const std::optional<Clip> clip = editor_.findClip(id) ? editor_.clipFor(id) : std::nullopt;
    if (!clip || !clip->captionGroupId) {
      add(id);
      continue;
    }
    const std::vector<std::string> group = editor_.captionGroupTextClipIds(*clip->captionGroupId);
    if (group.empty()) add(id);
    for (const std::string& member : group) add(member);
  }
  return out;
}

void TextAnimateTab::setPreset(TextAnimation::Preset preset) {
  // Read before the cancel below, so the new preset keeps the first clip's other animation values,
  // a live highlight included.
  TextAnimation next = currentAnimation();
  next.preset = preset;
  const std::optional<TextAnimation> value = preset == TextAnimation::Preset::none ? std::nullopt : std::optional(next);
  // A highlight commit still waiting would otherwise land after the preset as a step of its own.
  editor_.cancelDebouncedCommit(kHighlightKey);
  editor_.commitClipProperties(targetIds(), [&](Clip& c) { c.textAnimation = value; });
  refresh();
}

void TextAnimateTab::setHighlight(const TextStyle::RGBA& color) {
  editor_.debouncedCommitClipProperties(targetIds(), kHighlightKey, EditorViewModel::kDebouncedCommitDelay,
                                        [color](Clip& c) {
                                          // Tested for each clip, as the targets can have
                                          // different presets; color is copied because this may
                                          // run after setHighlight() has returned.
                                          if (!c.textAnimation || !isWordPreset(c.textAnimation->preset)) return;
                                          c.textAnimation->highlight = color;
                                        });
}

void TextAnimateTab::refresh() {
  const TextAnimation current = currentAnimation();
  gallery_->setSelection(current.preset);
  gallery_->setHighlight(current.highlight);
  highlightRow_->setVisible(isWordPreset(current.preset));
  // With no stored highlight the well shows opaque yellow, while the gallery above is given the
  // empty value.
  highlight_->setDisplayColor(toQColor(current.highlight.value_or(TextStyle::RGBA{1, 0.85, 0, 1})));
}

}  // namespace tremvalo
