#pragma once
// The speech models shipped with the application (resources
// "SpeechModels/<folder>"), loaded without network access when possible.
// An installed program reads them where they are installed (one copy in
// the system's share folder for every user); a program run from its build
// tree or with a resource override seeds them once into a per-user folder
// and keeps that in step with the shipped copy.
//
// A model folder is absent, seeded (weights present and a ".bundled-size"
// marker equal to the shipped copy's size) or stale (weights present, marker
// missing or different). Seeding copies into a hidden ".partial-" sibling,
// writes the marker there and then moves it into place, so a reader never
// sees a half-copied folder.
//
// Threading: seeding blocks on file copies and may run on any thread; every
// seedIfNeeded() call holds lock(), so a second caller waits for the first
// copy to finish. Loading runs outside the lock.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/base/Expected.h"
#include "core/platform/base/FileOps.h"

namespace tremvalo::BundledModels {

enum class Model { enhancer, vad, speaker };
inline constexpr std::array<Model, 3> kModels = {Model::enhancer, Model::vad, Model::speaker};

// "<publisher>/DeepFilterNet3-CoreML" and so on.
std::string repositoryId(Model model);
// The repository id with every "/" replaced by "--".
std::string folderName(Model model);

// <data folder>/TremvaloStudio/SpeechModels; worked out once.
const std::filesystem::path& rootDirectory();

// Serialises all seeding in the process.
std::mutex& lock();

// An installed program's shipped folder of the model when it holds weights
// (BundledResources::installedRoot()); else none.
std::optional<std::filesystem::path> installedCopy(Model model);
std::optional<std::filesystem::path> installedCopy(Model model, const std::optional<std::filesystem::path>& installedRoot);

// The model's installed copy when there is one, copying nothing; else the
// model's seeded folder, copying the shipped copy when the folder is
// absent or stale; the folder as it is when nothing is shipped but it holds
// weights; else none. Logs what it did. The caller holds lock().
std::optional<std::filesystem::path> seedIfNeeded(Model model);
// The same with the folders given.
std::optional<std::filesystem::path> seedIfNeeded(Model model, const std::filesystem::path& rootDirectory,
                                                  const std::optional<std::filesystem::path>& shippedCopy);

// True when the model's seeded folder or its shipped (or installed) copy
// holds weights; reads the folders only, never seeds.
bool hasWeights(Model model);

// Seeds every model in order, each under lock(); how many now have a folder.
int seedAll();

// Bytes of every file under the folder, hidden entries skipped; 0 when it
// cannot be walked.
int64_t directorySize(const std::filesystem::path& folder);
// True when a direct entry ends in .safetensors, .mlmodelc, .mlpackage or .onnx.
bool weightsExist(const std::filesystem::path& folder);
// The ".bundled-size" marker of a seeded folder, when it reads as a decimal.
std::optional<int64_t> marker(const std::filesystem::path& folder);
Expected<void, files::FileError> writeMarker(int64_t size, const std::filesystem::path& folder);

// Builds a model from a local folder (offline), or says what it does with
// none (the program's loaders fetch nothing: "model missing"); the error
// is its readable description.
template <class T>
using Loader = std::function<Expected<T, std::string>(const std::optional<std::filesystem::path>& folder, bool offline)>;

// The warning for a model folder whose weights did not load.
void logLocalLoadFailure(Model model, std::string_view description);

// Seeds the model, then loads it from its folder offline; when that fails,
// or there is no folder, the loader is asked without one, so the caller
// gets the loader's no-model answer and takes its road without the model.
// Blocks: call it from a worker.
template <class T>
Expected<T, std::string> load(Model model, const Loader<T>& loader) {
  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard<std::mutex> guard(lock());
    folder = seedIfNeeded(model);
  }
  if (!folder) return loader(std::nullopt, false);
  Expected<T, std::string> local = loader(folder, true);
  if (local) return local;
  logLocalLoadFailure(model, local.error());
  return loader(std::nullopt, false);
}

}  // namespace tremvalo::BundledModels
