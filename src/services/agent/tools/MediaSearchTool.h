#pragma once
// The "search_media" tool: the library searched by what is seen (the
// session's visual-search coordinator) and what is said (cached on-device
// transcripts), two groups ranked apart, with the visual index's state
// when its answer may be incomplete. Changes nothing. Main thread.
#include <optional>
#include <set>
#include <string>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

class EditorViewModel;

namespace MediaSearchTool {

inline const std::set<std::string> kAllowedKeys{"query", "scope", "mediaRef", "limit"};

QCoro::Task<ToolResult> searchMedia(QPointer<EditorViewModel> editor, Json args);

// The status word of the visual model and the session's indexing.
std::string visualStatus(const EditorViewModel& editor);

}  // namespace MediaSearchTool
}  // namespace tremvalo
