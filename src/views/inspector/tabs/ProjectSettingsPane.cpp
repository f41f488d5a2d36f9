/*
 * Shows the project's location and the active timeline's duration, size and rate, and changes the
 * timeline through three menus. Each menu choice calls applyTimelineSettings() with a full set of
 * fps, width and height, taking what it does not change from the timeline at that moment. The
 * handlers do not touch the rows; refresh() writes the displayed values.
 */
#include "views/inspector/tabs/ProjectSettingsPane.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>

#include "engine/project/ProjectSettingsPresets.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/MetadataRows.h"
#include "views/inspector/InspectorView.h"

namespace tremvalo {

ProjectSettingsPane::ProjectSettingsPane(EditorViewModel& editor, QWidget* parent)
    : InspectorPane(parent), editor_(editor) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(20);

  QVBoxLayout* project = metadataSection(QStringLiteral("Проєкт"), *column);
  // Without a project URL at construction these two rows are not created, and refresh() skips
  // their null pointers.
  if (editor_.projectURL()) {
    name_ = new PlainMetadataRow(QStringLiteral("Name"), Qt::ElideRight);
    path_ = new PlainMetadataRow(QStringLiteral("Path"), Qt::ElideMiddle);
    project->addWidget(name_);
    project->addWidget(path_);
  }
  duration_ = new PlainMetadataRow(QStringLiteral("Duration"), Qt::ElideRight);
  project->addWidget(duration_);

  // Each choice is applied as it stands, also when it equals the current
  // settings.
  QVBoxLayout* settings = metadataSection(QStringLiteral("Параметри"), *column);
  resolution_ = new MenuMetadataRow(QStringLiteral("Resolution"), [this](QMenu& menu) {
    // The tick compares the shorter side only, so 1920 × 1080 and 1080 × 1920 both mark the preset
    // whose short side is 1080.
    const Timeline& t = editor_.activeTimeline();
    for (QualityPreset preset : kAllQualityPresets)
      addMenuItem(menu, label(preset), shortSide(preset) == std::min(t.width, t.height), [this, preset] {
        // Read again on click, so the new size is derived from the timeline as it is then, not as
        // it was when the menu was filled.
        const Timeline& now = editor_.activeTimeline();
        const auto [w, h] = resolution(preset, now.width, now.height);
        editor_.applyTimelineSettings(now.fps, w, h);
      });
  });
  frameRate_ = new MenuMetadataRow(QStringLiteral("Frame Rate"), [this](QMenu& menu) {
    for (int64_t fps : kFrameRates)
      addMenuItem(menu, QString::number(fps) + " fps", fps == editor_.activeTimeline().fps, [this, fps] {
        const Timeline& now = editor_.activeTimeline();
        editor_.applyTimelineSettings(fps, now.width, now.height);
      });
  });
  aspect_ = new MenuMetadataRow(QStringLiteral("Aspect Ratio"), [this](QMenu& menu) {
    const Timeline& t = editor_.activeTimeline();
    for (AspectPreset preset : kAllAspectPresets) {
      const auto size = canvasSize(preset);
      // Here both sides must match in order, so a portrait canvas does not tick its landscape
      // counterpart.
      addMenuItem(menu, label(preset), size == std::pair{t.width, t.height}, [this, size] {
        editor_.applyTimelineSettings(editor_.activeTimeline().fps, size.first, size.second);
      });
    }
  });
  settings->addWidget(resolution_);
  settings->addWidget(frameRate_);
  settings->addWidget(aspect_);
  column->addStretch(1);
  refresh();
}

void ProjectSettingsPane::refresh() {
  if (name_ && editor_.projectURL()) {
    // cleanPath() drops a trailing slash, which would otherwise leave the file name empty.
    // completeBaseName() removes only the last suffix, so "cut.v2.ext" shows as "cut.v2".
    const QFileInfo location(QDir::cleanPath(editor_.projectURL()->toLocalFile()));
    name_->setValue(location.completeBaseName());
    path_->setValue(location.filePath());
  }
  const Timeline& t = editor_.activeTimeline();
  // The rate is raised to at least 1 to avoid dividing by zero; 300 frames at 30 fps give 10 s.
  duration_->setValue(formatDuration(double(t.totalFrames()) / double(std::max<int64_t>(t.fps, 1))));
  resolution_->setValue(QString::number(t.width) + " \u00D7 " + QString::number(t.height));
  frameRate_->setValue(QString::number(t.fps) + " fps");
  aspect_->setValue(formatAspectRatio(t.width, t.height));
}

}  // namespace tremvalo
