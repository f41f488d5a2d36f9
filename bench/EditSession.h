#pragma once
// An editing session as the window sets it up, offscreen: one short test
// file (made with ffmpeg) as media "m", the linked-lanes timeline of the
// edit benchmarks, an undo manager as a document makes it, and the panels
// the window attaches: the timeline, the inspector and the preview (its
// engine, player and system compositor). `mediaMade` is false when ffmpeg
// failed; nothing else is set up then.
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

#include "LinkedLanes.h"
#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/document/Document.h"
#include "core/platform/undo/UndoManager.h"
#include "services/preview/MediaVisualCacheService.h"
#include "services/preview/PreviewVideoEngine.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorView.h"
#include "views/preview/PreviewView.h"
#include "views/timeline/TimelineContainerView.h"
#include "views/timeline/TimelineView.h"

namespace tremvalo::bench {

struct EditSession {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  UndoManager undo;
  std::unique_ptr<EditorViewModel> vm;
  std::unique_ptr<TimelineContainerView> panel;  // the track headers and the canvas
  TimelineView* timeline = nullptr;
  std::unique_ptr<InspectorView> inspector;
  std::unique_ptr<PreviewView> preview;
  bool mediaMade = false;

  EditSession(int trackPairs, int clipsPerTrack) {
    const QString media = dir.filePath("clip.mp4");
    const int rc = QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30",
                                                "-f", "lavfi", "-i", "sine=frequency=440", "-t", "4", "-pix_fmt",
                                                "yuv420p", "-shortest", media});
    if (rc != 0) return;
    mediaMade = true;
    SessionServices services;
    services.defaults = &defaults;
    // The window's visual cache (thumbnails, waveforms), its files in the
    // session's folder: clip pictures are kept between paints only with it.
    services.mediaVisualCache = std::make_unique<MediaVisualCacheService>(DiskCache{dir.path().toStdString()});
    vm = std::make_unique<EditorViewModel>(std::move(services));
    undo.setLevelsOfUndo(Document::kUndoLevels);
    vm->setUndoManager(&undo);

    MediaManifestEntry e;
    e.id = "m";
    e.name = "clip";
    e.type = ClipType::video;
    e.source = MediaSource::external(media.toStdString());
    e.duration = 4;
    e.sourceWidth = 320;
    e.sourceHeight = 180;
    MediaManifest manifest;
    manifest.entries.push_back(e);
    vm->setMediaManifest(manifest);
    vm->setMediaAssets({std::make_shared<MediaAsset>(e, QUrl::fromLocalFile(media))});
    vm->setTimelines({editBenchTimeline(trackPairs, clipsPerTrack)});
    vm->setZoomScale(1);

    panel = std::make_unique<TimelineContainerView>(*vm);
    panel->resize(2020, 600);
    panel->show();
    timeline = &panel->timelineView();
    inspector = std::make_unique<InspectorView>(*vm, [] { return true; });
    inspector->resize(420, 900);
    inspector->show();
    preview = std::make_unique<PreviewView>(*vm);
    preview->resize(960, 540);
    preview->show();
  }

  ~EditSession() {
    inspector.reset();
    panel.reset();
    preview.reset();
    if (vm) vm->setUndoManager(nullptr);
  }

  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;

  PreviewVideoEngine& engine() const { return *preview->engine(); }
};

}  // namespace tremvalo::bench
