// The active timeline's frame rate and canvas: set_project_settings (the
// clip tools' applySettingsIfNeededForAgent settles a fresh canvas).
#include "core/platform/json/JsonWriter.h"
#include "engine/editor/ToolError.h"
#include "engine/project/ProjectSettingsPresets.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/export/ExportOptions.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {
namespace {

const ArgType& setProjectSettingsInputType() {
  static const ArgType type{"SetProjectSettingsInput",
                            {{"fps", ArgKind::integer},
                             {"width", ArgKind::integer},
                             {"height", ArgKind::integer},
                             {"aspectRatio", ArgKind::string},
                             {"quality", ArgKind::string}}};
  return type;
}

// The agent's names for the canvas presets, with the base size the tool
// starts from.
struct AspectName {
  const char* text;
  AspectPreset preset;
  int64_t width, height;
};
constexpr AspectName kAspects[] = {
    {"16:9", AspectPreset::sixteenNine, 1920, 1080}, {"9:16", AspectPreset::nineSixteen, 1080, 1920},
    {"1:1", AspectPreset::oneOne, 1080, 1080},       {"4:3", AspectPreset::fourThree, 1440, 1080},
    {"2.4:1", AspectPreset::twoPointFourOne, 2560, 1080}, {"9:14", AspectPreset::nineByFourteen, 1080, 1680},
};
struct QualityName {
  const char* text;
  QualityPreset preset;
};
constexpr QualityName kQualities[] = {{"720p", QualityPreset::hd720},
                                      {"1080p", QualityPreset::fullHD},
                                      {"2K", QualityPreset::twoK},
                                      {"4K", QualityPreset::fourK}};

std::optional<std::string> text(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::optional<int64_t> integer(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return argInt(args, key);
}

std::string size(int64_t w, int64_t h, const char* sign) { return std::to_string(w) + sign + std::to_string(h); }

}  // namespace

ToolExecutor::ValidatedProjectSettings ToolExecutor::validateProjectSettings(const Json& args) {
  decodeToolArgs(args, setProjectSettingsInputType(), "set_project_settings");
  ValidatedProjectSettings v;
  v.fps = integer(args, "fps");
  v.width = integer(args, "width");
  v.height = integer(args, "height");
  const std::optional<std::string> aspect = text(args, "aspectRatio"), quality = text(args, "quality");
  if (!v.fps && !v.width && !v.height && !aspect && !quality)
    throw ToolError{"Provide at least one of: fps, width, height, aspectRatio, quality"};
  if (aspect && (v.width || v.height))
    throw ToolError{"'aspectRatio' and explicit 'width'/'height' are mutually exclusive"};
  if (v.fps && (*v.fps < 1 || *v.fps > 120))
    throw ToolError{"fps must be between 1 and 120 (got " + std::to_string(*v.fps) + ")"};
  if (aspect) {
    for (const AspectName& a : kAspects)
      if (*aspect == a.text) v.aspectPreset = a.preset;
    if (!v.aspectPreset)
      throw ToolError{"Unknown aspectRatio '" + *aspect + "'. Use one of: 16:9, 9:16, 1:1, 4:3, 2.4:1, 9:14"};
  }
  if (quality) {
    for (const QualityName& q : kQualities)
      if (*quality == q.text) v.qualityPreset = q.preset;
    if (!v.qualityPreset) throw ToolError{"Unknown quality '" + *quality + "'. Use one of: 720p, 1080p, 2K, 4K"};
  }
  return v;
}

ToolResult ToolExecutor::setProjectSettings(EditorViewModel& editor, const Json& args) {
  const ValidatedProjectSettings v = validateProjectSettings(args);
  const Timeline& current = editor.activeTimeline();
  const int64_t fpsBefore = current.fps, widthBefore = current.width, heightBefore = current.height;
  const int64_t fps = v.fps.value_or(fpsBefore);
  int64_t width = widthBefore, height = heightBefore;
  if (v.aspectPreset) {
    for (const AspectName& a : kAspects)
      if (a.preset == *v.aspectPreset) std::tie(width, height) = std::pair{a.width, a.height};
    if (v.qualityPreset) std::tie(width, height) = resolution(*v.qualityPreset, width, height);
  } else if (v.qualityPreset) {
    if (width < 1 || height < 1) throw ToolError{"Resolution must have positive width and height"};
    std::tie(width, height) = resolution(*v.qualityPreset, width, height);
  } else {
    width = v.width.value_or(widthBefore);
    height = v.height.value_or(heightBefore);
  }
  if (width < 1 || height < 1) throw ToolError{"Resolution must have positive width and height"};

  editor.applyTimelineSettings(fps, width, height);
  if (UndoManager* undo = editor.undoManager()) undo->setActionName(QStringLiteral("Set Project Settings (Agent)"));

  Json changed = Json::array();
  if (fps != fpsBefore) changed.push_back("fps");
  if (width != widthBefore || height != heightBefore) changed.push_back("resolution");
  Json result{{"changed", changed}, {"fps", fps}, {"resolution", size(width, height, "x")}};
  // Encoders take only even sides: say what a video export of this size holds.
  const SizeF exported = export_resolution::renderSize(ExportResolution::matchTimeline, {double(width), double(height)});
  if (int64_t(exported.width) != width || int64_t(exported.height) != height)
    result["videoExportResolution"] = size(int64_t(exported.width), int64_t(exported.height), "x") +
                                      " (video is encoded with even sides only)";
  if (changed.empty()) {
    result["note"] = "Settings already matched.";
  } else if (fps != fpsBefore) {
    result["note"] = "Clip frames rescaled to " + std::to_string(fps) +
                     "fps \u2014 re-read get_timeline before frame-based edits.";
  }
  auto written = json::write(result, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  return ToolResult::text(written ? *written : "{}");
}

}  // namespace tremvalo
