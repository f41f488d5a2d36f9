#pragma once
// The ids that short ids are made among, kept between the calls that see
// the session in the same state. Private to the tool library.
#include <memory>
#include <set>
#include <string>

#include <qcoro/qcorotask.h>

#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo::shortIds {

using IdUniverse = std::shared_ptr<const std::set<std::string>>;

// ToolExecutor::currentIdUniverse of the session as it stands. Built again
// only when the session's timelines (their revision, the active one), media
// or multicam groups differ from those of the last answer on this thread.
IdUniverse idUniverse(const EditorViewModel& editor);

// ToolExecutor::shorteningIds among the session's ids and those of
// `before` (none when null): ids gone since are shortened too.
QCoro::Task<ToolResult> shorteningIds(ToolResult result, const EditorViewModel& editor, IdUniverse before);

}  // namespace tremvalo::shortIds
