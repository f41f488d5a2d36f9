// Media named in tool arguments, found in the session.
#include "services/agent/tools/ToolMedia.h"

#include <memory>
#include <optional>

#include <QUrl>

#include "core/models/MediaAsset.h"
#include "services/agent/tools/ToolResult.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::tools {

MediaAssetRef asset(const std::string& id, const EditorViewModel& editor, const std::string& label) {
  // Only the user can take in a file the package names outside itself:
  // a tool, whatever its prompt said, finds it as missing.
  if (editor.outsideMediaRefs().contains(id)) throw ToolError{outsideMediaRefusal(label, id)};
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a && a->id() == id) return a;
  throw ToolError{label + " not found: " + id};
}

std::string outsideMediaRefusal(const std::string& label, const std::string& id) {
  return label + " " + id + " is missing: its file lies outside the project package and the user has not accepted "
         "it. Only the user can, in the media library.";
}

MediaAssetRef clipSource(const std::string& ref, const EditorViewModel& editor, const std::string& path) {
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a && a->id() == ref) return a;
  if (std::optional<Timeline> nested = editor.timeline(ref)) {
    if (std::optional<std::string> reason = editor.nestBlockReason(ref)) throw ToolError{path + ": " + *reason};
    const Timeline& active = editor.activeTimeline();
    const double fps = active.fps > 0 ? static_cast<double>(active.fps) : 30.0;
    auto placeholder = std::make_shared<MediaAsset>(nested->id, QUrl::fromLocalFile("/dev/null"), ClipType::sequence,
                                                    nested->name, static_cast<double>(nested->totalFrames()) / fps);
    placeholder->setSourceWidth(nested->width);
    placeholder->setSourceHeight(nested->height);
    placeholder->setHasAudio(nested->hasAudioClips());
    return placeholder;
  }
  throw ToolError{path + ": media asset or timeline not found: " + ref};
}

}  // namespace tremvalo::tools
