#pragma once
// Media named in tool arguments: the session's asset with an id, or a
// timeline to nest, refused with the tools' own messages. Every family that
// takes a media id resolves it here.
//
// Threading: main thread, as the session is.
#include <string>

#include "engine/editor/SessionTypes.h"

namespace tremvalo {

class EditorViewModel;

namespace tools {

// The session's media asset with this id, else "<label> not found: <id>";
// one the user has not accepted from outside the package is refused as
// missing (outsideMediaRefusal). Throws ToolError.
MediaAssetRef asset(const std::string& id, const EditorViewModel& editor, const std::string& label);
std::string outsideMediaRefusal(const std::string& label, const std::string& id);
// A media asset, or a new unregistered placeholder for a timeline that
// may be nested into the active one; "<path>: ..." when neither.
MediaAssetRef clipSource(const std::string& ref, const EditorViewModel& editor, const std::string& path);

}  // namespace tools
}  // namespace tremvalo
