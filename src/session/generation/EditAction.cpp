/*
 * Decides which AI edits a media item may start. `available` picks candidates by media type and
 * keeps those that `availability` passes; `availability` runs its checks in order and returns the
 * first reason that applies, so the order decides which message is shown. Music and sound effects
 * share one path, which also needs a fitting model from the catalogue. No state is kept here, so
 * an answer can change as the item or the catalogue does.
 */
#include "session/generation/EditAction.h"

#include <cmath>

#include <QString>

#include "core/models/MediaAsset.h"
#include "engine/generation/ModelCatalog.h"

namespace tremvalo::EditActions {
namespace {

EditActionAvailability ok() { return {}; }
EditActionAvailability no(std::string reason) { return {std::move(reason)}; }

EditActionAvailability generatingCheck(const MediaAsset& asset) {
  return asset.isGenerating() ? no("Generation in progress") : ok();
}

// `category` is required of whichever model is picked; `fallbackName` serves both as the search
// text and as the name in the "not available" message.
struct KindModel {
  const char* preferredId;
  const char* fallbackName;
  const char* category;
};

KindModel kindModel(VideoToAudioEditKind kind) {
  if (kind == VideoToAudioEditKind::music) return {"sonilo-v1.1-video-to-music", "Sonilo", "music"};
  return {"mirelo-sfx-v1.5-video-to-audio", "Mirelo", "sfx"};
}

EditActionAvailability videoAudioAvailability(const MediaAsset& asset, VideoToAudioEditKind kind, double duration) {
  if (asset.type() != ClipType::video)
    return no(std::string(kind == VideoToAudioEditKind::music ? "Generate Music" : "Generate SFX") +
              " only works on video");
  if (asset.isGenerating()) return no("Generation in progress");
  // Written as a negation so that NaN is refused along with zero and negative lengths.
  if (!(duration > 0)) return no("Loading video metadata…");
  const std::optional<AudioModelConfig> m = model(kind);
  if (!m) return no(std::string(kindModel(kind).fallbackName) + " model not available");
  // `validate` hands back a message when it turns the length down, and that message is shown as
  // the reason.
  if (auto message = m->validate(duration)) return no(*message);
  return ok();
}

}  // namespace

double effectiveDuration(const MediaAsset& asset) {
  if (asset.duration() > 0) return asset.duration();
  if (asset.generationInput()) return static_cast<double>(std::max<int64_t>(asset.generationInput()->duration, 0));
  return 0;
}

std::optional<AudioModelConfig> model(VideoToAudioEditKind kind) {
  const KindModel k = kindModel(kind);
  const auto& audio = ModelCatalog::shared().audio();
  // Applied in both passes: an entry with the preferred id but another category, or without video
  // input, is passed over and the search goes on by name.
  auto fits = [&](const AudioModelConfig& m) { return m.caps.category == k.category && m.acceptsVideo(); };
  for (const AudioModelConfig& m : audio)
    if (m.entry.id == k.preferredId && fits(m)) return m;
  const QString fallback = QString::fromLatin1(k.fallbackName);
  // Case is ignored, so "Sonilo" is found inside an id such as "sonilo-v1.1-video-to-music". The
  // first match in catalogue order wins.
  for (const AudioModelConfig& m : audio)
    if (fits(m) && (QString::fromStdString(m.entry.id).contains(fallback, Qt::CaseInsensitive) ||
                    QString::fromStdString(m.entry.displayName).contains(fallback, Qt::CaseInsensitive)))
      return m;
  return std::nullopt;
}

EditActionAvailability availability(EditAction action, const MediaAsset& asset,
                                    std::optional<double> effectiveDurationOverride) {
  // An override wins even when it is 0, which then reads as a length not yet known. Only the video
  // edit, music and sound effect checks use this value.
  const double duration = effectiveDurationOverride.value_or(effectiveDuration(asset));
  const ClipType type = asset.type();
  switch (action) {
    case EditAction::upscale: {
      if (type != ClipType::video && type != ClipType::image) return no("Upscale only works on video or images");
      if (type == ClipType::video) {
        const auto height = asset.sourceHeight();
        // An unknown height is a temporary state with its own message, tested before the value is
        // read. 1080 passes this and the next check; 2160 is stopped by the next.
        if (!height || *height < 1) return no("Loading video metadata…");
        if (*height >= 2160) return no("Already 4K or higher");
      }
      // An item whose own request used an upscaling model is itself an upscale result, so a second
      // pass is refused.
      if (asset.generationInput() && UpscaleModelConfig::allIds().contains(asset.generationInput()->model))
        return no("Already upscaled");
      return generatingCheck(asset);
    }
    case EditAction::edit: {
      switch (type) {
        case ClipType::audio: return no("Edit doesn't support audio");
        case ClipType::text: return no("Edit doesn't support text");
        case ClipType::lottie: return no("Edit doesn't support Lottie");
        case ClipType::sequence: return no("Edit doesn't support sequences");
        case ClipType::video:
        case ClipType::image: break;
      }
      if (type == ClipType::video) {
        if (!(duration > 0)) return no("Loading video metadata…");
        // Exactly 10 seconds passes. 12.6 is refused and shown as 13s; the cap at 9e15 keeps the
        // cast to a 64-bit integer in range for huge lengths.
        if (duration > kMaxVideoEditSeconds)
          return no("Edit supports up to 10s (this is " + std::to_string(static_cast<int64_t>(std::round(std::min(duration, 9e15)))) + "s)");
      }
      return generatingCheck(asset);
    }
    case EditAction::generateMusic: return videoAudioAvailability(asset, VideoToAudioEditKind::music, duration);
    case EditAction::generateSFX: return videoAudioAvailability(asset, VideoToAudioEditKind::sfx, duration);
    case EditAction::rerun:
      // This test must stay first: the catalogue lookup below dereferences generationInput without
      // a check of its own.
      if (!asset.isGenerated()) return no("Only available for AI-generated media");
      if (asset.isGenerating()) return no("Generation in progress");
      if (!ModelCatalog::shared().byId().contains(asset.generationInput()->model)) return no("Model no longer available");
      return ok();
    case EditAction::createVideo:
      if (type != ClipType::image) return no("Create Video only works on images");
      return generatingCheck(asset);
  }
  // An action without a case above would count as available, so a new one needs its own checks
  // here.
  return ok();
}

std::vector<EditAction> available(const MediaAsset& asset, std::optional<double> effectiveDurationOverride) {
  std::vector<EditAction> candidates;
  switch (asset.type()) {
    case ClipType::video:
      candidates = {EditAction::upscale, EditAction::edit, EditAction::generateMusic, EditAction::generateSFX,
                    EditAction::rerun};
      break;
    case ClipType::image:
      candidates = {EditAction::upscale, EditAction::edit, EditAction::rerun, EditAction::createVideo};
      break;
    case ClipType::audio:
    // For audio and text, `availability` refuses both upscale and edit, so only rerun can be
    // offered.
    case ClipType::text: candidates = {EditAction::upscale, EditAction::edit, EditAction::rerun}; break;
    case ClipType::lottie:
    // No candidates, so the result is empty for these types.
    case ClipType::sequence: break;
  }
  std::vector<EditAction> offered;
  for (EditAction a : candidates)
    if (availability(a, asset, effectiveDurationOverride).isAvailable()) offered.push_back(a);
  return offered;
}

}  // namespace tremvalo::EditActions
