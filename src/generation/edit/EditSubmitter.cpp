/*
 * Turns catalogue entries into starting requests and passes reruns to a submission callback. The
 * seed functions walk the shared model list from the front and the first match wins, so catalogue
 * order decides between equals. A seed sets just the model id and one list holding the item's id.
 * rerun() instead relies on the request stored on the item and needs its model to be in the
 * catalogue still.
 */
#include "generation/edit/EditSubmitter.h"

#include "models/MediaAsset.h"

namespace tremvalo::EditSubmitter {
namespace {

GenerationInput seedFor(const CatalogModel& model) {
  GenerationInput input;
  input.model = model.id;
  return input;
}

}  // namespace

std::optional<GenerationInput> editSeed(const MediaAsset& asset) {
  for (const CatalogModel& m : ModelCatalog::shared().models()) {
    if (asset.type() == ClipType::video && m.kind == ModelKind::video && m.needsSourceVideo) {
      GenerationInput input = seedFor(m);
      input.referenceVideoAssetIds = std::vector<std::string>{asset.id()};
      return input;
    }
    if (asset.type() == ClipType::image && m.kind == ModelKind::image && m.editsImages) {
      GenerationInput input = seedFor(m);
      input.referenceImageAssetIds = std::vector<std::string>{asset.id()};
      return input;
    }
  }
  return std::nullopt;
}

std::optional<GenerationInput> videoAudioSeed(const MediaAsset& asset, VideoToAudioEditKind kind) {
  for (const CatalogModel& m : ModelCatalog::shared().models()) {
    // A model without a videoToAudio value compares unequal to either kind, so it is skipped.
    if (m.videoToAudio != kind) continue;
    GenerationInput input = seedFor(m);
    input.referenceVideoAssetIds = std::vector<std::string>{asset.id()};
    return input;
  }
  return std::nullopt;
}

std::optional<GenerationInput> createVideoSeed(const MediaAsset& asset, bool asReference) {
  if (asset.type() != ClipType::image) return std::nullopt;
  for (const CatalogModel& m : ModelCatalog::shared().models()) {
    if (m.kind != ModelKind::video || m.needsSourceVideo) continue;
    GenerationInput input = seedFor(m);
    if (asReference)
      input.referenceImageAssetIds = std::vector<std::string>{asset.id()};
    else
      input.imageURLAssetIds = std::vector<std::string>{asset.id()};
    return input;
  }
  return std::nullopt;
}

Expected<void, std::string> rerun(const std::shared_ptr<MediaAsset>& asset, const RerunSubmission& submit,
                                  ResultHandler onComplete, FailureHandler onFailure) {
  // The null test must come first, as the rest dereferences the asset. A refusal runs neither
  // handler; the caller learns of it from the return value alone.
  if (!asset || !asset->generationInput()) return unexpected(std::string("not AI-generated"));
  const GenerationInput& stored = *asset->generationInput();
  const CatalogModel* model = ModelCatalog::shared().model(stored.model);
  if (!model) return unexpected(std::string("unknown model"));
  // An upscale works on a source; without one recorded there is nothing to rerun.
  const auto given = [](const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); };
  // A list that is present but empty counts as not recorded; one non-empty list among the four is
  // enough.
  if (model->kind == ModelKind::upscale && !given(stored.imageURLs) && !given(stored.imageURLAssetIds) &&
      !given(stored.referenceVideoURLs) && !given(stored.referenceVideoAssetIds))
    return unexpected(std::string("source not recorded"));
  if (!submit) return unexpected(std::string("no generation service"));
  // Success from here on means handed over, not finished.
  submit(asset, std::move(onComplete), std::move(onFailure));
  return {};
}

}  // namespace tremvalo::EditSubmitter
