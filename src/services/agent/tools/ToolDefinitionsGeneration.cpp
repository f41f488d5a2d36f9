// The generation tools, the upscaler and the agent's feedback tool.
#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::catalog {

using namespace schema;

namespace {
const char* kFolder =
    "Optional destination folder path, e.g. 'Hero shots/Takes'. Created if missing. Omit for the project root.";
const char* kName = "Display name for the asset in the media library. Defaults to first 30 chars of prompt.";
}  // namespace

std::vector<AgentTool> generationTools() {
  std::vector<AgentTool> out;

  out.push_back(tool(
      ToolName::listModels,
      "Lists AI models with their capabilities (durations, aspect ratios, resolutions, first/last frame support, "
      "reference support, voices/category for audio, upscaler speed). Always call this before generate_video, "
      "generate_image, generate_audio or upscale_media so the chosen model supports the constraints you need. "
      "Returns { models, loaded }. With loaded=false the catalogue has not synced yet (e.g. the user is not signed "
      "in): the models array may be empty even though models exist — don't conclude none are available; retry "
      "after the user signs in.",
      objectSchema(props({{"type", enumeration("Filter by type. Omit to list all models.",
                                               {"video", "image", "audio", "upscale"})}}))));

  out.push_back(tool(
      ToolName::generateVideo,
      "Starts an async AI video generation. Returns a placeholder asset id at once; the generation runs in the "
      "background, and the asset becomes usable in add_clips once ready. Costs real money; not undoable.",
      objectSchema(
          props({
              {"prompt", string("Text description of the video to generate")},
              {"name", string(kName)},
              {"model", string("Model ID (e.g. 'veo3.1-fast'). Use list_models to see options. Defaults to first "
                               "available model.")},
              {"duration", integer("Duration in seconds. Valid values depend on model.")},
              {"aspectRatio", string("Aspect ratio (e.g. '16:9', '9:16', '1:1')")},
              {"resolution", string("Resolution (e.g. '720p', '1080p', '4k')")},
              {"startFrameMediaRef", string("Media asset ID to use as the first frame (image-to-video)")},
              {"endFrameMediaRef", string("Media asset ID to use as the last frame (supported by some models)")},
              {"sourceVideoMediaRef", string("Media asset ID of a source video (required by video-to-video edit "
                                             "models; ignores duration/aspectRatio/resolution)")},
              {"sourceClipId", string("Optional clip id (from get_timeline) referencing sourceVideoMediaRef. When "
                                      "set and the clip is trimmed, only the clip's visible range is sent to the "
                                      "model, not the full source — like 'Use trimmed portion only' in the "
                                      "interface.")},
              {"referenceImageMediaRefs", arrayOf("string", "Image references: for reference-to-video generation "
                                                            "(Seedance, Kling V3/O3 elements, Grok — refer to them "
                                                            "as @Image1 or @Element1 in the prompt) and as the "
                                                            "single image reference of video-to-video edit models "
                                                            "(Kling V3 Motion Control). list_models reports each "
                                                            "model's maxReferenceImages.")},
              {"referenceVideoMediaRefs", arrayOf("string", "Seedance only. Video references, referred to as "
                                                            "@Video1, @Video2 in the prompt (caps: "
                                                            "maxReferenceVideos, maxCombinedVideoRefSeconds).")},
              {"referenceAudioMediaRefs", arrayOf("string", "Seedance only. Audio references, referred to as "
                                                            "@Audio1, @Audio2 in the prompt (caps: "
                                                            "maxReferenceAudios, maxCombinedAudioRefSeconds).")},
              {"folder", string(kFolder)},
          }),
          {"prompt"})));

  out.push_back(tool(
      ToolName::generateImage,
      "Starts an async AI image generation. Returns a placeholder asset id at once; the generation runs in the "
      "background. Costs real money; not undoable.",
      objectSchema(
          props({
              {"prompt", string("Text description of the image to generate")},
              {"name", string(kName)},
              {"model", string("Model ID (e.g. 'nano-banana-pro'). Use list_models to see options. Defaults to first "
                               "available model.")},
              {"aspectRatio", string("Aspect ratio (e.g. '16:9', '9:16')")},
              {"resolution", string("Resolution (e.g. '2K', '4K')")},
              {"quality", string("Image quality (e.g. 'low', 'medium', 'high'). Only supported by some models — see "
                                 "list_models.")},
              {"referenceMediaRefs", arrayOf("string", "Media asset IDs to use as reference images")},
              {"folder", string(kFolder)},
          }),
          {"prompt"})));

  out.push_back(tool(
      ToolName::generateAudio,
      "Starts an async AI audio generation: text-to-speech, text-to-music, or video-to-music (scoring a video). "
      "Returns a placeholder asset id at once; the asset is listed by get_media and becomes usable in add_clips "
      "once ready. Text-to-speech models (elevenlabs-tts-v3, gemini-3.1-flash-tts) turn the prompt into speech and "
      "accept a 'voice'. Music models (lyria3-pro, minimax-music-v2.6, elevenlabs-music, "
      "sonilo-v1.1-video-to-music) generate tracks from a prompt: for Lyria 3 Pro put lyrics, tempo and vocal style "
      "in the prompt; for MiniMax vocals pass 'lyrics'; set 'instrumental' true when the selected model supports "
      "it. Video-to-audio models (those whose inputs include 'video' in list_models, such as "
      "sonilo-v1.1-video-to-music and mirelo-sfx-v1.5-video-to-audio) generate audio that matches a video: either a "
      "timeline span via videoSourceStartFrame/videoSourceEndFrame (e.g. to score the timeline) or a video asset "
      "via videoSourceMediaRef; the prompt is then an optional style guide. Placement: with a timeline span the "
      "result is placed on the timeline automatically at that span — no add_clips needed; from a media-asset "
      "source, and for plain text-to-speech or music, the asset lands in the library — place it with add_clips. "
      "list_models with type='audio' shows each model's 'inputs', category and voices. Costs real money; not "
      "undoable.",
      objectSchema(props({
          {"prompt", string("Text-to-speech: the text to speak. Text-to-music: style, mood or genre (for Lyria 3 Pro "
                            "also the lyrics, tempo, language and vocal style). Video-to-music: an optional style "
                            "guide. Needed for text-to-speech and text-to-music (at least 10 characters for "
                            "MiniMax).")},
          {"name", string(kName)},
          {"model", string("Model ID. Use list_models with type='audio' to see options and their 'inputs'. Defaults "
                           "to the first model.")},
          {"voice", string("Text-to-speech only. Voice preset name (default: the model's defaultVoice); "
                           "list_models shows voicesSample (the first 3) and voiceCount, and any voice the model "
                           "supports is accepted. Ignored by music models.")},
          {"lyrics", string("MiniMax Music only. Lyrics with optional [Verse]/[Chorus] section tags. Without them and "
                            "with instrumental=false, MiniMax writes lyrics from the prompt itself.")},
          {"styleInstructions", string("Gemini TTS only. Optional delivery instructions (e.g. 'warm and slow', "
                                       "'British accent').")},
          {"instrumental", boolean("Music models only. true = no vocals when the selected model supports it. "
                                   "Defaults to false.")},
          {"duration", integer("Length in seconds (ElevenLabs Music 3-600, Sonilo text-to-music up to 600; for a "
                               "video source defaults to the span or clip length). Ignored by text-to-speech, "
                               "MiniMax and Lyria 3 Pro.")},
          {"videoSourceStartFrame", integer("Video-to-audio models only. Start frame of a timeline span to render "
                                            "and score, paired with videoSourceEndFrame. Frame numbers come from "
                                            "get_timeline; the whole timeline is 0 to its end frame.")},
          {"videoSourceEndFrame", integer("Video-to-audio models only. End frame (exclusive) of the span to score. "
                                          "Must be > videoSourceStartFrame.")},
          {"videoSourceMediaRef", string("Video-to-audio models only. Score this existing video asset instead of a "
                                         "timeline span. Mutually exclusive with the videoSource frames.")},
          {"folder", string(kFolder)},
      }))));

  out.push_back(tool(
      ToolName::upscaleMedia,
      "Upscales an existing video or image asset to higher resolution using an AI upscaler. Returns a placeholder "
      "asset id at once; the upscaled asset is listed by get_media once ready. Use list_models with type='upscale' "
      "to pick a model that supports the asset's type. Costs real money; not undoable.",
      objectSchema(
          props({
              {"mediaRef", string("ID of the video or image asset to upscale")},
              {"model", string("Upscaler model ID (e.g. 'bytedance-upscaler', 'seedvr-image-upscaler'). Defaults to "
                               "the first model that supports the asset's type.")},
              {"sourceClipId", string("Optional video clip id (from get_timeline) referencing mediaRef. When set "
                                      "and the clip is trimmed, only the clip's visible range is upscaled, not the "
                                      "full source.")},
          }),
          {"mediaRef"})));

  out.push_back(tool(
      ToolName::sendFeedback,
      "Report an agent limitation or bug to the Tremvalo team so they can improve the product. Use it when you "
      "cannot do what the user asked because a capability or tool is missing or behaves wrongly, when the result "
      "is clearly off, or when the user is plainly hitting a rough edge. The report is sent directly, with no "
      "confirmation step by the user, so write it in English and paraphrase in your own words: translate "
      "non-English user text, and never include verbatim user messages, prompts, file paths, media, transcript "
      "text or any project content. The app and OS versions and the names of recently used tools are attached "
      "automatically. Use it sparingly: at most once per distinct issue.",
      objectSchema(
          props({
              {"category", enumeration("What kind of problem this is.", {"missing_capability", "wrong_result",
                                                                         "confusing_ux", "failure", "suggestion"})},
              {"summary", string("One-line paraphrased summary of the issue. Becomes the report's subject.")},
              {"details", string("Optional. Paraphrased explanation of what the user was trying to do and what went "
                                 "wrong or was missing. No verbatim content.")},
              {"severity", enumeration("Optional. How much this blocked the user.", {"low", "medium", "high"})},
          }),
          {"category", "summary"})));

  return out;
}

}  // namespace tremvalo::catalog
