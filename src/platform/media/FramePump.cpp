#include "platform/media/FramePump.h"

#include <future>

namespace tremvalo::compose {

FramePump::FramePump(std::shared_ptr<const Composition> composition,
                     std::shared_ptr<const VideoComposition> videoComposition)
    : composition_(std::move(composition)), videoComposition_(std::move(videoComposition)) {
  compositor_ = videoComposition_->makeCompositor();
  auto context = std::make_shared<RenderContext>();
  context->renderSize = videoComposition_->renderSize();
  context->renderScale = videoComposition_->renderScale();
  context->pixelFormat = compositor_->outputPixelFormat();
  context->videoComposition = videoComposition_;
  context_ = context;
  compositor_->renderContextChanged(*context_);
}

bool FramePump::useEncoderLayout(const YuvLayout& layout) {
  if (!compositor_->writesEncoderPictures()) return false;
  // A context of its own (the pools shared): requests already started
  // keep theirs.
  auto context = std::make_shared<RenderContext>(*context_);
  context->encoderLayout = layout;
  context_ = context;
  compositor_->renderContextChanged(*context_);
  return true;
}

FramePump::~FramePump() {
  // Nothing may stay queued on the worker for a pump that is gone.
  compositor_->cancelAllPendingRequests();
}

Expected<std::optional<FramePump::Wanted>, MediaError> FramePump::wanted(int32_t trackId, const MediaTime& t,
                                                                         bool passthrough) {
  const CompositionTrack* track = composition_->track(trackId);
  if (!track || track->mediaType() != TrackKind::video) return std::optional<Wanted>();
  const CompositionTrackSegment* segment = track->segmentAt(t);
  if (!segment || segment->isEmpty()) return std::optional<Wanted>();

  const std::string& path = segment->asset->path;
  auto key = std::make_tuple(trackId, path, segment->sourceStreamIndex, passthrough);
  auto found = sources_.find(key);
  if (found == sources_.end()) {
    FrameReaderOptions options;
    options.format = passthrough ? compositor_->outputPixelFormat() : compositor_->sourcePixelFormat();
    options.decodedPlanes = !passthrough && compositor_->acceptsDecodedPlanes();
    options.streamIndex = segment->sourceStreamIndex;
    auto opened = FrameReader::open(path, options);
    if (!opened) return unexpected(opened.error());
    Source source{std::move(*opened),
                  segment->asset->premultipliedAlpha ? AlphaMode::premultiplied : AlphaMode::straight};
    found = sources_.emplace(std::move(key), std::move(source)).first;
  }
  return std::optional<Wanted>(Wanted{trackId, &found->second, segment->sourceTime(t), segment->rate()});
}

std::optional<VideoFrame> FramePump::decode(const Wanted& w, SeekMode mode, const MediaTime& tolerance) {
  const MediaTime sourceTolerance = tolerance.isNumeric() && w.rate != 1.0 ? tolerance.multiplied(w.rate) : tolerance;
  auto frame = w.source->reader->frameAt(w.sourceTime, mode, sourceTolerance);
  // A frame that does not decode is left out; the compositor draws the rest.
  if (!frame) return std::nullopt;
  frame->alpha = w.source->alpha;
  return std::move(*frame);
}

Expected<std::shared_ptr<CompositionRequest>, MediaError> FramePump::request(const MediaTime& t,
                                                                             SeekMode mode,
                                                                             const MediaTime& tolerance) {
  auto instruction = videoComposition_->instructionAt(t);
  if (!instruction)
    return unexpected(MediaError{MediaError::Code::invalidArgument,
                                 "no video composition instruction at " + t.description()});

  const int32_t passthrough = instruction->passthroughTrackId();
  const std::vector<int32_t> ids =
      passthrough != 0 ? std::vector<int32_t>{passthrough} : instruction->requiredSourceTrackIds();
  // Readers are found or opened one after another; then every source but
  // the first decodes on a thread of its own while the first decodes here
  // (each reader is used by one thread at a time: one reader per track).
  std::vector<Wanted> wants;
  for (int32_t id : ids) {
    auto w = wanted(id, t, passthrough != 0);
    if (!w) return unexpected(w.error());
    if (*w) wants.push_back(**w);
  }
  std::vector<std::future<std::optional<VideoFrame>>> others;
  for (size_t i = 1; i < wants.size(); ++i)
    others.push_back(
        std::async(std::launch::async, [&w = wants[i], mode, tolerance] { return decode(w, mode, tolerance); }));
  std::unordered_map<int32_t, VideoFrame> frames;
  for (size_t i = 0; i < wants.size(); ++i) {
    std::optional<VideoFrame> frame = i == 0 ? decode(wants[0], mode, tolerance) : others[i - 1].get();
    if (frame) frames.emplace(wants[i].trackId, std::move(*frame));
  }

  auto request = std::make_shared<CompositionRequest>(t, instruction, std::move(frames), context_);
  if (passthrough != 0) {
    if (const VideoFrame* f = request->sourceFrame(passthrough))
      request->finish(*f);
    else
      request->finish(CompositorError{"no frame on the passthrough track"});
    return request;
  }
  compositor_->startRequest(request);
  return request;
}

}  // namespace tremvalo::compose
