#pragma once
// The process-wide owner of the visual-search model: the search switch,
// whether the model is installed, downloading it when the user asks,
// loading it, and the loaded embedder that indexing and queries use.
//
// States: unknown → notInstalled | preparing → ready | failed; download()
// moves unknown, notInstalled or failed to downloading. The model is never
// downloaded on its own.
//
// Main thread. The install runs through ModelDownloader; the load on the
// thread pool. Nothing cancels a running download or load.
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "services/search/models/ModelDownloader.h"
#include "services/search/models/VisualEmbedder.h"

namespace tremvalo {

class VisualModelLoader : public QObject {
  Q_OBJECT

 public:
  enum class State { unknown, notInstalled, downloading, preparing, ready, failed };
  static constexpr const char* kEnabledKey = "searchIndexEnabled";

  static VisualModelLoader& shared();
  static void setShared(std::unique_ptr<VisualModelLoader> loader);
  // "searchIndexEnabled", on when it holds no Bool.
  static bool enabledPreference();
  // <data folder>/TremvaloStudio/Models, where the downloaded model lives.
  static std::string modelsDirectory();
  // The resource search/model-manifest.json; the unpublished manifest
  // (no digests) when the resource is missing or unreadable.
  static ModelDownloader::Manifest expectedManifest();
  // Whether this build names where the model comes from ("searchModelBase"
  // holds an address, or the manifest publishes its archives); without
  // that a download could only fail, so none is offered.
  static bool downloadOffered();
  // Why visual search is not available when no download is offered.
  static QString unavailableReason();

  VisualModelLoader();
  State state() const { return state_; }
  bool enabled() const { return enabled_; }
  // While downloading: 0…1.
  double downloadProgress() const { return progress_; }
  // While failed: the error's description.
  const std::string& failureMessage() const { return failure_; }
  std::shared_ptr<const VisualEmbedder> embedder() const { return embedder_; }

  virtual QCoro::Task<> prepare();
  // Stores the switch and follows it.
  virtual void setEnabled(bool enabled);
  virtual void download();
  // Resets every index, unloads the model and deletes its folder; the
  // switch stays.
  virtual QCoro::Task<> remove();

 signals:
  // Also for a new download fraction or failure message.
  void stateChanged();
  void enabledChanged();

 protected:
  void setState(State state);
  void setEnabledValue(bool enabled);

 private:
  void applyState(State state, double progress, std::string failure);
  QCoro::Task<> load(ModelDownloader::InstalledModel model);
  static QCoro::Task<> runDownload(QPointer<VisualModelLoader> self);
  static QCoro::Task<> followSwitch(QPointer<VisualModelLoader> self, bool enabled);

  State state_ = State::unknown;
  bool enabled_ = true;
  double progress_ = 0;
  std::string failure_;
  std::shared_ptr<const VisualEmbedder> embedder_;
  ModelDownloader downloader_;
};

}  // namespace tremvalo
