#pragma once
// The clips captions and speaker identification take speech from, found
// without copying them: a timeline may hold hundreds of thousands.
#include <vector>

namespace tremvalo {

class EditorViewModel;
struct Clip;

// The clips among `clips` that speech is taken from (see
// EditorViewModel::captionTargets), by start frame.
std::vector<const Clip*> captionTargetClips(const EditorViewModel& editor, const std::vector<const Clip*>& clips);
// As above, among all clips of the active timeline.
std::vector<const Clip*> captionTargetClipsOfActiveTimeline(const EditorViewModel& editor);

}  // namespace tremvalo
