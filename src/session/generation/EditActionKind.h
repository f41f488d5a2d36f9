#pragma once
// The AI edits a media item can start from, and the two video-to-audio
// kinds; EditAction.h decides which apply.
namespace tremvalo {

enum class EditAction { upscale, edit, generateMusic, generateSFX, rerun, createVideo };

// The two video-to-audio edits, each served by its own audio model.
enum class VideoToAudioEditKind { music, sfx };

}  // namespace tremvalo
