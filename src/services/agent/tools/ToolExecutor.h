#pragma once
// The single entry through which every agent tool call reaches the open
// project. The in-app agent calls execute() once per tool use the model
// asks for; the local MCP server once per MCP tool call (and converts the
// result with toMCPResult).
//
// One call, in order: resolve the name; the four project tools run at once
// without a session; otherwise take the session from the provider, note the
// timelines and the id universe, log the start, record the undo groups
// that close, expand short ids in the arguments, run the tool's one handler,
// record an agent edit when the timelines changed, note the result for the
// feedback tool, log the end, and shorten the ids in the result.
//
// Threading: everything runs on the main thread; handlers may suspend, so
// several calls and the user's own edits interleave. Only the rewriting of
// ids in result text runs on a worker. The session is held by QPointer: a
// session closed while a handler is suspended ends the call with "Editor
// not available" and nothing else is touched. The executor itself must
// outlive the calls it runs (its owner keeps it while a call is pending).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "core/platform/media/AffineTransform.h"
#include "core/platform/undo/UndoManager.h"
#include "engine/compositing/kernels/ColorScopes.h"
#include "engine/editor/FrameRange.h"
#include "engine/project/ProjectSettingsPresets.h"
#include "services/agent/tools/JointSmoother.h"
#include "services/agent/tools/TimelineTranscript.h"
#include "services/agent/tools/ToolName.h"
#include "services/agent/tools/ToolResult.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

class ToolExecutor;
struct VideoModelConfig;
namespace tools {
class UndoGroupRecorder;
}
struct ImageModelConfig;

// What a handler receives: the executor, the tool, the session (null for
// the four project tools) and the expanded arguments.
struct ToolCall {
  ToolExecutor* executor = nullptr;
  ToolName name = ToolName::getTimeline;
  QPointer<EditorViewModel> editor;
  Json args = Json::object();
};

// A handler returns the tool's result or throws (normally a ToolError).
using ToolHandler = std::function<QCoro::Task<ToolResult>(ToolCall)>;
using ToolHandlerTable = std::array<ToolHandler, kToolNameCount>;

namespace ToolHandlers {
// The dispatch table naming all 71 tools: the handlers built here and a
// pending one for every tool whose handler has not landed yet.
ToolHandlerTable defaults();
// "Tool not available yet: <raw name>", with the error flag.
ToolResult pending(ToolName name);
// The four project tools act on the program's projects, which live above
// this library: the program installs their handlers once at start, and
// every table made after that carries them (the in-app agent's executor
// as much as the MCP server's). Main thread.
void installProjectTools(std::function<void(ToolHandlerTable&)> fill);
}  // namespace ToolHandlers

class ToolExecutor {
 public:
  using EditorProvider = std::function<EditorViewModel*()>;

  // What one add_texts call may add: its texts are laid out on the
  // interface thread, which must answer other sessions meanwhile.
  static constexpr size_t kMaxTextEntriesPerCall = 200;
  static constexpr size_t kMaxTextCharactersPerCall = 100'000;

  // What the feedback tool remembers of this executor's recent calls.
  struct FeedbackState {
    std::vector<std::string> recentTools;  // at most 15, oldest first
    std::optional<std::string> lastError;
    std::set<std::string> sentKeys;  // "category|summary" of reports sent
    void record(const ToolResult& result, ToolName tool);
  };

  // The active timeline's tracks as they were. The copy shares the tracks'
  // and clips' storage, so taking it costs a pointer per track, and the
  // delta only looks at the tracks and clips an edit replaced.
  struct TimelineSnapshot {
    CowList<Track> tracks;
  };

  // Bound to one session, held weakly.
  explicit ToolExecutor(EditorViewModel* editor, ToolHandlerTable handlers = ToolHandlers::defaults());
  // Asks `provider` for the session at every call.
  explicit ToolExecutor(EditorProvider provider, ToolHandlerTable handlers = ToolHandlers::defaults());

  // Runs one call; never throws. Main thread.
  QCoro::Task<ToolResult> execute(std::string name, Json args);

  // The agent's own undo steps in the session the provider gives now: each
  // project keeps its own, so an undo never reaches into another project.
  const std::vector<std::string>& agentUndoStack() const;
  // Whether this executor serves an outside (MCP) client: what it asks the
  // user says so, and is not withdrawn with the in-app agent's run.
  void setOutsideClient(bool outside) { outsideClient_ = outside; }
  bool servesOutsideClient() const { return outsideClient_; }
  FeedbackState& feedbackState() { return feedbackState_; }
  const FeedbackState& feedbackState() const { return feedbackState_; }

  // ---- Handlers built here ----
  static ToolResult readSkill(const Json& args);
  ToolResult undo(EditorViewModel& editor);
  // Uploads one report through the account's feedback upload.
  QCoro::Task<ToolResult> sendFeedback(QPointer<EditorViewModel> editor, Json args);
  // "<version> (<build>)" of this build.
  static std::string appVersion();
  // The running kernel's major.minor.patch.
  static std::string osVersion();
  // Every absolute path in `text` cut to "…/" and its last component.
  static std::string withoutPaths(const std::string& text);

  // ---- Clip tools (ToolExecutorClips*.cpp, ToolExecutorLayout.cpp,
  // ToolExecutorSmooth.cpp) ----
  // Each checks all of its arguments before it changes anything, edits
  // the session as one named undo step and answers with the mutation
  // delta; a refusal is a thrown ToolError.
  static ToolResult addClips(EditorViewModel& editor, const Json& args);
  static ToolResult insertClips(EditorViewModel& editor, const Json& args);
  static ToolResult moveClips(EditorViewModel& editor, const Json& args);
  static ToolResult removeClips(EditorViewModel& editor, const Json& args);
  static ToolResult setClipProperties(EditorViewModel& editor, const Json& args);
  static ToolResult setKeyframes(EditorViewModel& editor, const Json& args);
  static ToolResult splitClips(EditorViewModel& editor, const Json& args);
  static ToolResult closeGaps(EditorViewModel& editor, const Json& args);
  static ToolResult manageTracks(EditorViewModel& editor, const Json& args);
  // Also called by the layout templates tab with arguments of its own.
  static ToolResult applyLayout(EditorViewModel& editor, const Json& args);
  // Anchor name -> (x, y): which part of an overflowing frame survives.
  static const std::map<std::string, std::pair<double, double>>& layoutAnchors();
  static std::pair<double, double> resolveAnchor(const Json& slotEntry, const std::string& path);
  // An entry's source span in seconds, or its length in frames, as a trim
  // and a duration in timeline frames; `path` starts every refusal.
  struct ResolvedPlacement {
    int64_t trimStart = 0;
    int64_t duration = 0;
    std::optional<int64_t> trimEnd;
  };
  static ResolvedPlacement resolvePlacement(const MediaAsset& asset, int64_t fps, std::optional<int64_t> durationFrames,
                                            const std::optional<std::vector<double>>& source, const std::string& path,
                                            const std::string& framesLabel);
  // Lets a fresh timeline take the first video's canvas and warns when
  // that video's rate differs from the timeline's; the sentence for the
  // agent, none when there is nothing to say. Never throws.
  static std::optional<std::string> applySettingsIfNeededForAgent(EditorViewModel& editor,
                                                                  const std::vector<MediaAssetRef>& assets);

  // Ranges cut out of one clip or track and closed up, behind the guards
  // that protect speech. Suspends for the transcript and for levels.
  QCoro::Task<ToolResult> rippleDeleteRanges(QPointer<EditorViewModel> editor, Json args);
  // The frame limits of ripple deletion at a frame rate.
  struct RippleLimits {
    int64_t shortestCut = 0;
    int64_t wordGuardMargin = 0;
    int64_t speechCheckLength = 0;
    int64_t shortestGap = 0;
    bool operator==(const RippleLimits&) const = default;
  };
  static RippleLimits rippleLimits(int64_t fps);

  // A word of the active timeline's transcript, in timeline frames.
  struct TranscriptWordSpan {
    int64_t trackIndex = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
  };
  // The words of the transcript that get_transcript last built through
  // this executor; none until it has run, and then the word guard of
  // ripple deletion stays off. The transcript tools set it.
  using TranscriptSource =
      std::function<QCoro::Task<std::optional<std::vector<TranscriptWordSpan>>>(QPointer<EditorViewModel>)>;
  void setTranscriptSource(TranscriptSource source) { transcriptSource_ = std::move(source); }

  // ---- Listening to clips (ToolExecutorSmoothLevels.cpp) ----
  enum class Edge { head, tail };
  // The clip itself when it is audio, else its first linked partner on an
  // audio track; none otherwise.
  static std::optional<Clip> audioSide(const Clip& clip, const EditorViewModel& editor);
  // dBFS of 16 kHz mono read on a worker; none without media, sound or a
  // level above -120 dB.
  static QCoro::Task<std::optional<double>> edgeRmsDb(Clip clip, Edge edge, const EditorViewModel& editor,
                                                      int64_t fps);
  static QCoro::Task<std::optional<double>> clipRangeRmsDb(Clip clip, FrameRange range, const EditorViewModel& editor,
                                                           int64_t fps);
  static std::optional<double> rmsDb(const std::vector<float>& samples);

  // ---- Joint smoothing (ToolExecutorSmooth.cpp) ----
  // Fades, level glides and eye-line punch-ins at every butt joint of one
  // track. Suspends for levels and frames; edits at the end.
  static QCoro::Task<ToolResult> smoothJoints(QPointer<EditorViewModel> editor, Json args);
  // The track carrying the programme: the first non-overlay track with
  // clips and no text, replaced only by a heavier video track.
  static std::optional<int64_t> storylineTrackIndex(const EditorViewModel& editor);
  // The tallest face (at least a tenth of the picture high) near that end
  // of a video clip, grabbed and detected on a worker.
  static QCoro::Task<std::optional<NormRect>> jointFace(Clip clip, Edge edge, const EditorViewModel& editor,
                                                        int64_t fps);

  // ---- Short ids ----
  static std::set<std::string> currentIdUniverse(const EditorViewModel& editor);
  static Json expandingIdPrefixes(const Json& args, const EditorViewModel& editor);
  static Json expand(const Json& value, const std::set<std::string>& universe);
  static std::string expandOne(const std::string& value, const std::set<std::string>& universe);
  // On a worker thread; awaited on the main thread.
  static QCoro::Task<ToolResult> shorteningIds(ToolResult result, const EditorViewModel& editor,
                                               std::set<std::string> alsoKnown);
  static ToolResult shorteningIds(const ToolResult& result, const std::set<std::string>& universe);
  static std::unordered_map<std::string, std::string> shortIdMap(const std::set<std::string>& ids);
  static size_t commonPrefixLength(const std::string& a, const std::string& b);
  static const std::set<std::string>& scalarIdKeys();
  static const std::set<std::string>& arrayIdKeys();

  // ---- Mutation results ----
  static TimelineSnapshot timelineSnapshot(const EditorViewModel& editor);
  static ToolResult mutationResult(const EditorViewModel& editor, const TimelineSnapshot& since,
                                   const std::vector<std::string>& touched = {}, const Json& extra = Json::object(),
                                   const std::vector<std::string>& notes = {});
  // Changed clips of the active timeline, each with where it sits: the
  // index of its track and its index among that track's clips.
  struct ClipAt {
    size_t track = 0;
    size_t clip = 0;
  };
  using ClipTracks = std::map<std::string, ClipAt>;
  static Json readShapedClips(const EditorViewModel& editor, const ClipTracks& ids);
  static Json collapseCaptionGroups(const EditorViewModel& editor, ClipTracks& changed);

  // ---- get_timeline ----
  // [start, end) in timeline frames; none lists everything.
  using FrameWindow = std::optional<std::pair<int64_t, int64_t>>;
  // Which picture clips carry their linked sound, and which sound clips are
  // therefore not listed on their own track.
  struct LinkFold {
    std::map<std::string, std::pair<Json, int64_t>> partners;  // picture id -> (sound clip, its track)
    std::set<std::string> foldedAudioIds;
    std::map<int64_t, int64_t> linkedCounts;  // track index -> folded sound clips
  };
  struct CaptionGroupRows {
    Json group;
    std::vector<Json> deviants;  // members whose look differs, listed as clips
  };

  ToolResult getTimeline(EditorViewModel& editor, const Json& args);
  ToolResult createTimeline(EditorViewModel& editor, const Json& args);
  // inspect_timeline: picks the frames, then renders them.
  QCoro::Task<ToolResult> inspectTimeline(QPointer<EditorViewModel> editor, Json args);
  QCoro::Task<ToolResult> renderFrames(QPointer<EditorViewModel> editor, std::vector<int64_t> frames);
  static const std::set<std::string>& inspectTimelineAllowedKeys();
  // The frames a call renders, in rendering order; throws on bad arguments.
  static std::vector<int64_t> inspectFrames(const Json& args, int64_t totalFrames);
  // The image with "label" on a dark band along its top left; none when
  // it cannot be drawn into.
  static std::optional<QImage> burnLabel(const std::string& label, const QImage& image);
  static std::vector<std::string> visibleClips(int64_t frame, const Timeline& timeline);
  // The largest image size: the timeline's, its longer side at most 512.
  static SizeF inspectImageLimit(const Timeline& timeline);
  ToolResult setActiveTimeline(EditorViewModel& editor, const Json& args);
  static const std::set<std::string>& getTimelineAllowedKeys();
  // Throws on a window that does not start before it ends.
  static FrameWindow frameWindow(const Json& args);
  // The encoded tracks as get_timeline lists them: defaults dropped, sound
  // folded, caption clips grouped, gaps, labels and indexes.
  static Json compactTracks(const Json& tracks, const EditorViewModel& editor, const FrameWindow& window,
                            bool captionDetail, bool withGaps = true);
  static Json compactTrack(const Json& track, const FrameWindow& window, bool captionDetail, const LinkFold& fold,
                           const std::map<std::string, Json>& grades);
  static const Json& trackDefaults();
  static Json trackGaps(const Track& track);
  static LinkFold linkFoldPlan(const Json& tracks);
  static Json audioSummary(const Json& audio, int64_t trackIndex, const Json& visual);
  static bool clipIntersects(const Json& row, const std::pair<int64_t, int64_t>& window);
  // Signed in with credits left.
  static bool canGenerate();
  static Json timelineEntries(const EditorViewModel& editor, bool detailed);

  // Clip rows.
  static const Json& clipDefaults();
  static Json strippingDefaults(Json object, const Json& defaults);
  static Json compactClip(const Json& clip, const LinkFold& fold, const std::map<std::string, Json>& grades);
  static Json compactClipKeyframes(Json clip);
  static bool collapseConstantKeyframes(const std::vector<double>& values, const std::string& propKey,
                                        const Json& clip, Json& row);
  static Json compactEffects(const Json& effects);
  static Json compactBlurRegions(const Json& regions, int64_t clipStart, int64_t clipDuration);
  static CaptionGroupRows captionGroup(const std::string& gid, const std::vector<Json>& members,
                                       const FrameWindow& window, bool detail);
  static const std::vector<std::string>& captionRowFormat();

  // ---- Project settings ----
  struct ValidatedProjectSettings {
    std::optional<int64_t> fps, width, height;
    std::optional<AspectPreset> aspectPreset;
    std::optional<QualityPreset> qualityPreset;
  };
  // set_project_settings' checks, shared with new_project.
  static ValidatedProjectSettings validateProjectSettings(const Json& args);
  static ToolResult setProjectSettings(EditorViewModel& editor, const Json& args);

  // ---- Multicam ----
  QCoro::Task<ToolResult> manageMulticam(QPointer<EditorViewModel> editor, Json args);
  static QCoro::Task<Json> createSection(Json create, QPointer<EditorViewModel> editor);
  static EditorViewModel::MulticamMemberSpec memberSpec(const Json& member, const std::string& path,
                                                        const EditorViewModel& editor);
  static std::string resolveMasterRef(const std::optional<std::string>& master,
                                      const std::vector<EditorViewModel::MulticamMemberSpec>& specs,
                                      const EditorViewModel& editor);
  static std::string ungroupSection(EditorViewModel& editor, const Json& ungroup);
  static ToolResult changeCam(EditorViewModel& editor, const Json& args);
  static ToolResult getMulticam(EditorViewModel& editor, const Json& args);
  static std::string resolveGroupId(const EditorViewModel& editor, const Json& args);
  static std::string requireGroup(const EditorViewModel& editor, const std::optional<std::string>& groupId);
  static Json memberRows(const EditorViewModel& editor, const std::string& groupId);
  static Json memberRow(const MulticamSource::Member& member, const std::string& masterMemberId);

  // ---- Colour grades ----
  // The clip's colour grade object, or none without a "color.*" effect.
  static std::optional<Json> colorObject(const std::optional<std::vector<Effect>>& effects);
  static const std::set<std::string>& colorObjectAllowedKeys();
  // apply_color: merges knobs, curves, hue targets and a LUT into each
  // clip's grade, or pastes a whole grade object; one undo step.
  static ToolResult applyColor(EditorViewModel& editor, const Json& args);
  // inspect_color: the scopes and JPEG of a clip's graded frame or an
  // asset's raw middle frame, optionally against a reference. Reads only.
  static QCoro::Task<ToolResult> inspectColor(QPointer<EditorViewModel> editor, Json args);
  // The scopes as the agent reads them, numbers of three decimals.
  static Json colorReadout(const Scopes& scopes);
  // Subject minus reference with hints naming the knobs to turn.
  static Json colorGap(const Scopes& current, const Scopes& reference);

  // ---- Effects (ToolExecutorEffects.cpp) ----
  // apply_effect: adds, updates and removes non-colour effects, kept in
  // the catalogue's order, one per type; one undo step.
  static ToolResult applyEffect(EditorViewModel& editor, const Json& args);

  // ---- Texts (ToolExecutorTexts.cpp) ----
  // The loose style arguments of the text tools; every field optional.
  struct ParsedTextStylePatch {
    std::optional<std::string> fontName;
    std::optional<double> fontSize;
    std::optional<bool> isBold;
    std::optional<bool> isItalic;
    std::optional<TextStyle::RGBA> color;
    std::optional<TextStyle::Alignment> alignment;
    std::optional<TextStyle::RGBA> borderColor;
    std::optional<TextStyle::RGBA> backgroundColor;
  };
  static const std::set<std::string>& agentTextStylePatchAllowedKeys();
  // Bad colours and alignments are refused with `path` in the message;
  // values of other types count as absent.
  static ParsedTextStylePatch parseTextStylePatch(const Json& args, const std::string& path);
  // Writes the fields present (a border or background colour also switches
  // it on); the names of the fields set, in order.
  static std::vector<std::string> applyTextStylePatch(const ParsedTextStylePatch& patch, TextStyle& style);
  // None without a preset or for "off"; else the preset at 6 frames per
  // word with the optional highlight.
  static std::optional<TextAnimation> parseTextAnimation(const std::optional<std::string>& preset,
                                                        const std::optional<std::string>& highlightColor,
                                                        const std::string& path);
  // add_texts: text clips on named tracks, or all on one new top track;
  // one undo step that also removes that track.
  static ToolResult addTexts(EditorViewModel& editor, const Json& args);
  // update_text: content, style, box and animation of text clips by id or
  // caption group; one undo step.
  static ToolResult updateText(EditorViewModel& editor, const Json& args);

  // ---- Beats (ToolExecutorBeats.cpp) ----
  // detect_beats: one asset's beats in source seconds through the
  // session's beat store.
  static QCoro::Task<ToolResult> detectBeats(QPointer<EditorViewModel> editor, Json args);
  // The closed window of startSeconds/endSeconds within the duration;
  // none without either; the range message when it is empty.
  static std::optional<std::pair<double, double>> beatsRange(const Json& args, double duration);
  static std::vector<double> window(const std::vector<double>& times,
                                    const std::optional<std::pair<double, double>>& range);

  // ---- Voice (ToolExecutorDenoise.cpp) ----
  // denoise_audio: switches the speech enhancement of audio clips, gated
  // on the sources' recorded processing and noise floor.
  static QCoro::Task<ToolResult> denoiseAudio(QPointer<EditorViewModel> editor, Json args);

  // ---- Blur regions (ToolExecutorBlur.cpp) ----
  // set_blur_regions: adds, updates, removes or clears one visual clip's
  // regions as one undo step; every check runs before the edit.
  static ToolResult setBlurRegions(EditorViewModel& editor, const Json& args);

  // ---- Transcripts (ToolExecutorTranscription.cpp) ----
  // The context get_transcript last built a transcript with; the word
  // tools reuse it so that indices mean what the agent read.
  const std::optional<TranscriptionToolContext>& lastTranscriptContext() const { return lastTranscriptContext_; }
  void setLastTranscriptContext(TranscriptionToolContext context) { lastTranscriptContext_ = std::move(context); }
  // The last context when asked for and set; else the road
  // CloudTranscription::chosenProvider picks (the cloud without a
  // locale, or the device with parseLocale's locale).
  TranscriptionToolContext transcriptionContext(const Json& args, const std::string& path, bool preferLast) const;
  // The "language" argument matched against the on-device recogniser's
  // locales (the supported identifier, not the one written); none when
  // absent or empty; "<path>: on-device transcription does not support
  // language '<language>' ..." naming the road's setting when nothing
  // matches.
  static std::optional<std::string> parseLocale(const Json& args, const std::string& path);
  // One media file's transcript for inspect_media: segments (400 at most)
  // and optionally words (10000 at most) in source seconds, or, mapped
  // through a clip, in that clip's project frames with what lies outside
  // the clip left out.
  using ClipMapping = std::optional<std::pair<Clip, int64_t>>;  // the clip, the timeline's fps
  static Json transcriptionMeta(const TranscriptionResult& transcript, const ClipMapping& mapping, bool includeWords);
  static Json timelineMappingMeta(const Clip& clip, int64_t fps);
  struct WordFrames {
    std::string text;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    bool operator==(const WordFrames&) const = default;
  };
  // Every timed word overlapping the clip's source window, clipped to it,
  // in transcript order.
  static std::vector<WordFrames> wordFrames(const TranscriptionResult& transcript, const Clip& clip, int64_t fps);
  // The clips whose sound the transcript is made from: audible video and
  // audio clips in track order, stable by start frame; of a multicam group
  // only the master's audio; a video clip whose link group holds an audio
  // clip gives way to it.
  static std::vector<std::string> transcriptTargets(const EditorViewModel& editor);
  // "Увійдіть у Tremvalo, ..." for the cloud without a signed-in account.
  static void validateCloudTranscriptionAccess(TranscriptionProvider provider);
  // With an id: the clip must exist and be one of transcriptTargets.
  static void validateTranscriptClipFilter(const std::optional<std::string>& clipId, const EditorViewModel& editor);
  // The active timeline's words: every source file transcribed once,
  // concurrently, through the transcript cache; words mapped through each
  // clip's window by their midpoint. Throws the sign-in refusal, and
  // "Транскрипція не вдалася ..." when every file failed and no word is
  // left; "Editor not available" when the session closed meanwhile.
  static QCoro::Task<TimelineTranscript> timelineTranscript(QPointer<EditorViewModel> editor,
                                                            TranscriptionToolContext context);
  // One clip's words of a source transcript as (start, end, text, raw
  // speaker) rows, sorted by start then end.
  struct TimelineRow {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    std::string text;
    std::optional<std::string> speaker;
  };
  static std::vector<TimelineRow> timelineRows(const TranscriptionResult& transcript, const Clip& clip, int64_t fps);
  // get_transcript: builds the transcript and remembers its context.
  QCoro::Task<ToolResult> getTranscript(QPointer<EditorViewModel> editor, Json args);

  // ---- Word cuts and joints (ToolExecutorWords.cpp, ToolExecutorJoints.cpp) ----
  // remove_words: words by index or token cut with their pauses on one
  // track as one undo step; the word tools reuse get_transcript's context.
  QCoro::Task<ToolResult> removeWords(QPointer<EditorViewModel> editor, Json args);
  // An integer as is, another number truncated; anything else none.
  static std::optional<int64_t> intFromAny(const Json& value);
  // Indices and [a, b] pairs as pairs (n gives (n, n)).
  static std::vector<std::pair<int64_t, int64_t>> parseWordSpans(const Json& words);
  // Tokens trimmed of space and punctuation at both ends, lower-cased.
  static std::set<std::string> parseWordMatches(const Json& matches);
  // inspect_joints: clipped words, split words and micro-fragments at the
  // storyline tracks' joints; reads only.
  QCoro::Task<ToolResult> inspectJoints(QPointer<EditorViewModel> editor, Json args);

  // ---- Generation models ----
  // A catalogue model's capability record, as the MCP model resources list it;
  // `type` ("video", "image") only when asked for.
  static Json videoModelInfo(const VideoModelConfig& model, bool includeType);
  static Json imageModelInfo(const ImageModelConfig& model, bool includeType);

 private:
  void recordAgentEdit(EditorViewModel& editor, tools::UndoGroupRecorder& recorder,
                       const std::optional<std::string>& nameBefore);

  struct AgentUndoHistory {
    QPointer<EditorViewModel> session;  // null once the session is gone
    std::vector<std::string> steps;
    std::optional<std::vector<Timeline>> timelinesAfterLastEdit;
  };
  // Created on a session's first agent edit; a closed session's history is
  // dropped, so a new session at the same address starts empty.
  AgentUndoHistory& agentUndoHistory(EditorViewModel& editor);

  EditorProvider editorProvider_;
  std::map<const EditorViewModel*, AgentUndoHistory> agentUndo_;
  FeedbackState feedbackState_;
  ToolHandlerTable handlers_;
  TranscriptSource transcriptSource_;
  std::optional<TranscriptionToolContext> lastTranscriptContext_;
  bool outsideClient_ = false;
};

}  // namespace tremvalo
