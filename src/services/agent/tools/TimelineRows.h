#pragma once
// get_timeline's row of one clip, shaped straight from the model: the one
// shape the document and the change reports share. Private to the tool
// library.
#include "core/models/Clip.h"
#include "core/platform/json/Json.h"

namespace tremvalo::timelineRows {

// The row of a clip that is neither linked nor in a caption group (nothing
// is folded into it or grouped with it), with its grade when its effects
// carry one.
Json standaloneClipRow(const Clip& clip);

}  // namespace tremvalo::timelineRows
