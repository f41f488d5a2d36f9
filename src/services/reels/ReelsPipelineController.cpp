/*
 * Drives one reel-making run at a time: transcribe the source, plan ideas, analyse the framing of
 * each segment, then build timelines in the editor. start checks the session, the account and the
 * asset, gathers what the run needs into Run and launches the coroutine run. After each wait the
 * coroutine checks its cancellation token and the controller's guarded pointer before touching
 * either again. The stage gates it all: start works only from idle, and cancel and finishRun lead
 * back there. estimatedCost stands apart and only looks up the price of the transcription.
 */
#include "services/reels/ReelsPipelineController.h"

#include <cmath>

#include "core/platform/async/Async.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/QtFileName.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "engine/transcription/CloudTranscription.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/reels/ReelBuilder.h"
#include "services/reels/ReelsPlanService.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace {

constexpr double kCanvasAspect = 0.5625;

// The idea's segments inside the source; those left empty are dropped.
std::vector<ReelSourceRange> withinSource(const std::vector<ReelSourceRange>& segments, double duration) {
  // With a duration of 10, a segment from -1 to 12 becomes 0 to 10, and one from 11 to 15 ends
  // before it starts and is dropped. A duration of zero leaves the end unlimited; NaN and infinite
  // bounds are dropped.
  std::vector<ReelSourceRange> out;
  for (ReelSourceRange s : segments) {
    s.start = std::max(s.start, 0.0);
    if (duration > 0) s.end = std::min(s.end, duration);
    if (std::isfinite(s.start) && std::isfinite(s.end) && s.start < s.end) out.push_back(s);
  }
  return out;
}

}  // namespace

// Held by value in the coroutine, so a run goes on with the request and token it started with.
struct ReelsPipelineController::Run {
  ReelsRequest request;
  std::string token;
  std::shared_ptr<MediaAsset> asset;
  double duration = 0;
  ReelFrameAnalyzer::SourceInfo source;
};

ReelsPipelineController::ReelsPipelineController() : ReelsPipelineController(Dependencies{}) {}

ReelsPipelineController::ReelsPipelineController(Dependencies dependencies) : deps_(std::move(dependencies)) {}

ReelsPipelineController::~ReelsPipelineController() {
  // Only signals the run; the suspended coroutine sees the token or the cleared QPointer when it
  // next resumes, and returns.
  if (running_) running_->cancel();
}

std::vector<std::string> ReelsPipelineController::spokenWords(const TranscriptionResult& transcript,
                                                              const ReelSourceRange& range) {
  std::vector<std::string> words;
  for (const TranscriptionWord& w : transcript.words) {
    if (!w.start || !w.end) continue;
    const double mid = (*w.start + *w.end) / 2;
    // A word belongs to the range that holds its midpoint, end excluded, so two adjoining ranges
    // never share one. A word from 4.8 to 5.4 has its middle at 5.1 and goes to the range starting
    // at 5.
    if (mid >= range.start && mid < range.end) words.push_back(w.text);
  }
  return words;
}

int64_t ReelsPipelineController::transcriptionCredits(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
  // 25 credits an hour, rounded up: 600 seconds come to 4.17 and cost 5. A result that doesn't fit
  // the integer counts as 0.
  return checked::toInt<int64_t>(std::ceil(seconds * 25 / 3600)).value_or(0);
}

void ReelsPipelineController::start(const ReelsRequest& request) {
  if (!stage().isIdle()) return;
  EditorViewModel* session = editor();
  if (!session) return;
  AccountService& account = deps_.account ? *deps_.account : AccountService::shared();
  if (!account.token()) {
    setErrorMessage(std::string(kSignedOut));
    return;
  }
  std::shared_ptr<MediaAsset> asset;
  for (const MediaAssetRef& a : session->mediaAssets())
    if (a && a->id() == request.assetId) {
      asset = a;
      break;
    }
  if (!asset) {
    setErrorMessage(std::string(kNoAsset));
    return;
  }
  // Cleared only once the checks have passed, so a refused start leaves earlier results in place.
  setErrorMessage(std::nullopt);
  setResults({});
  setStage({Stage::Kind::transcribing});
  Run values;
  values.request = request;
  values.token = *account.token();
  values.asset = asset;
  values.duration = asset->duration();
  values.source.path = filename::localPath(asset->url());
  // An asset that doesn't know its size is treated as 1920x1080.
  values.source.width = asset->sourceWidth().value_or(1920);
  values.source.height = asset->sourceHeight().value_or(1080);
  // Each run gets a fresh cancellation source, so an earlier cancelled run still winding down
  // can't stop this one.
  running_.emplace();
  // The returned task is not awaited: a QCoro coroutine starts at once and carries on after its
  // Task is dropped.
  run(QPointer<ReelsPipelineController>(this), QPointer<EditorViewModel>(session), std::move(values),
      running_->token());
}

// Goes idle at once without waiting for the coroutine. That one still holds its cancelled token
// and returns on waking without changing the stage, so a new start is possible straight away.
void ReelsPipelineController::cancel() {
  if (running_) running_->cancel();
  running_.reset();
  setStage({});
}

// Without an error the present message stays as it is; start has already cleared the old one.
void ReelsPipelineController::finishRun(std::optional<std::string> error) {
  running_.reset();
  if (error) setErrorMessage(std::move(error));
  setStage({});
}

QCoro::Task<> ReelsPipelineController::run(QPointer<ReelsPipelineController> self, QPointer<EditorViewModel> editor,
                                           Run values, CancellationToken token) {
  auto stopped = [&] { return token.isCancelled() || !self; };
  // The dependencies are read before the first co_await, while the controller surely exists, so
  // later steps can use the local copies.
  AccountService* account = self->deps_.account;
  TranscriptCache* cache = self->deps_.cache;
  const std::optional<QUrl> server =
      self->deps_.serverURL ? self->deps_.serverURL() : BackendConfig::serverURL();
  const ReelFrameAnalyzer::Readers readers = self->deps_.readers;

  auto transcribed = co_await CloudTranscription::transcribe(values.source.path, std::nullopt,
                                                             values.request.locale, std::nullopt, cache, account);
  if (stopped()) co_return;
  if (!transcribed) co_return self->finishRun(transcribed.error().description());
  const TranscriptionResult transcript = std::move(*transcribed);

  self->setStage({Stage::Kind::planning});
  auto planned = co_await ReelsPlanService::plan(transcript, values.duration, values.request, values.token, server);
  if (stopped()) co_return;
  if (!planned) co_return self->finishRun(planned.error().message);
  std::vector<ReelIdea> ideas = std::move(*planned);
  const int64_t n = int64_t(ideas.size());

  std::vector<std::vector<ReelSegmentFraming>> framings(ideas.size());
  for (size_t i = 0; i < ideas.size(); ++i) {
    self->setStage({Stage::Kind::analyzing, int64_t(i), n});
    // Trimmed before the loop, which adds one framing for each segment left, so framings[i] and
    // the segments of idea i match index by index.
    ideas[i].segments = withinSource(ideas[i].segments, values.duration);
    for (const ReelSourceRange& segment : ideas[i].segments) {
      // Everything is captured by copy, so the detached work refers to nothing in the controller
      // or in this coroutine.
      auto work = async::runDetached([source = values.source, segment, t = values.request.frameTemplate,
                                      keywords = ideas[i].focusKeywords,
                                      words = spokenWords(transcript, segment), token, readers] {
        return ReelFrameAnalyzer::analyze(source, {segment.start, segment.end}, t, kCanvasAspect, keywords, words,
                                          token, readers);
      });
      auto framing = co_await work;
      if (stopped()) co_return;
      if (!framing) co_return self->finishRun(std::nullopt);  // cancelled
      framings[i].push_back(std::move(*framing));
    }
  }
  if (!editor) co_return;

  std::vector<ReelResult> results;
  for (size_t j = 0; j < ideas.size(); ++j) {
    self->setStage({Stage::Kind::building, int64_t(j), n});
    ReelBuilder::Input input{ideas[j], framings[j], values.request, values.asset, transcript, int64_t(j)};
    // An idea that can't be built is skipped; the run fails only when none could be.
    if (auto built = ReelBuilder::build(input, *editor)) results.push_back(std::move(*built));
    (void)co_await async::sleepFor(std::chrono::milliseconds(0), token);
    if (stopped() || !editor) co_return;
  }
  if (results.empty()) co_return self->finishRun(std::string(kNothingBuilt));
  // The id is read before the next line moves the results away.
  editor->activateTimeline(results.front().timelineId);
  // Set before finishRun, so the results are in place by the time the stage turns idle.
  self->setResults(std::move(results));
  self->finishRun(std::nullopt);
}

// Takes its strings by value because a coroutine's reference parameters could dangle once it
// suspends. Without a session or a matching asset the estimate is 0.
QCoro::Task<int64_t> ReelsPipelineController::estimatedCost(std::string assetId, std::optional<std::string> locale) {
  QPointer<EditorViewModel> session = editor();
  if (!session) co_return 0;
  std::shared_ptr<MediaAsset> asset;
  for (const MediaAssetRef& a : session->mediaAssets())
    if (a && a->id() == assetId) asset = a;
  if (!asset) co_return 0;
  const double duration = asset->duration();
  TranscriptCache& cache = deps_.cache ? *deps_.cache : TranscriptCache::shared();
  const bool cached = co_await cache.hasCachedCloudTranscript(filename::localPath(asset->url()), std::nullopt,
                                                              CloudTranscription::languageIdentifier(locale));
  // A transcript already in the cache costs nothing.
  if (cached) co_return 0;
  co_return transcriptionCredits(duration);
}

}  // namespace tremvalo
