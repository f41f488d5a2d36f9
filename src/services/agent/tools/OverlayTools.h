#pragma once
// add_smart_overlays: lower thirds and term cards rendered by the cloud as
// transparent movies, imported into the library and placed on one new top
// track as one undo step. Colours come from the brand kit, or from the
// video's frame when the kit is off.
#include <map>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

class EditorViewModel;

namespace overlay_tools {

struct OverlaySpec {
  std::string templateName;  // "lower_third" or "term_card"
  double start = 0;
  double duration = 5;
  std::map<std::string, std::string> fields;
  std::string label;
};

// The render frame rate (24, 25, 30, 50 or 60) and size (even, at least
// 320) sent for a timeline.
int64_t renderFps(int64_t fps);
int64_t renderSide(int64_t side);
// A rendered overlay is a few seconds of movie; its download stops here.
inline constexpr int64_t kMaxOverlayBytes = int64_t(2) << 30;
// One overlay rendered in the cloud and downloaded; the stored movie.
QCoro::Task<QString> renderOverlay(OverlaySpec spec, std::string token, int64_t width, int64_t height, int64_t fps,
                                   std::optional<std::map<std::string, std::string>> colors);
QCoro::Task<ToolResult> addSmartOverlays(QPointer<EditorViewModel> editor, Json args);

}  // namespace overlay_tools
}  // namespace tremvalo
