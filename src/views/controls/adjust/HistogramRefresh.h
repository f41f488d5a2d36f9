#pragma once
// The histogram requests of a curve editor: at most one in flight, none
// during playback, and any number of triggers while one runs lead to
// exactly one further request, for the playhead frame current then.
//
//   refresh() ── no histogram engine / playing ──> nothing
//       │── in flight ──> dirty
//       └── ask the engine (main-thread task) ── result ──> deliver
//                                             └── dirty? ──> refresh() once more
//
// The task holds the editor widget and the session by QPointer: a result
// that arrives after the widget or the window went away is dropped. The
// owner widget calls refresh() when it appears; the triggers below are
// connected here: the timeline render revision, the playhead frame, and
// playback stopping. Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "session/editor/EditorViewModel.h"
#include "session/editor/FrameHistogramSource.h"

namespace tremvalo {

template <class Result>
class HistogramRefresh {
 public:
  using Ask = QCoro::Task<std::optional<Result>> (FrameHistogramSource::*)(std::optional<int64_t>, int);

  HistogramRefresh(QWidget* owner, EditorViewModel* editor, Ask ask, int count, std::function<void(Result)> deliver)
      : owner_(owner), editor_(editor), ask_(ask), count_(count), deliver_(std::move(deliver)) {
    if (!editor) return;
    QObject::connect(editor, &EditorViewModel::timelineRenderRevisionChanged, owner, [this] { refresh(); });
    QObject::connect(&editor->playheadState(), &PreviewPlayheadState::timelineFrameChanged, owner,
                     [this] { refresh(); });
    QObject::connect(editor, &EditorViewModel::isPlayingChanged, owner, [this] {
      if (editor_ && !editor_->isPlaying()) refresh();
    });
  }

  void refresh() {
    if (!editor_ || !FrameHistogramSource::of(editor_->videoEngine().get()) || editor_->isPlaying()) return;
    if (inFlight_) {
      dirty_ = true;
      return;
    }
    inFlight_ = true;
    ++requests_;
    run(QPointer<QWidget>(owner_), this, editor_, editor_->playheadState().timelineFrame());
  }

  bool inFlight() const { return inFlight_; }
  int requests() const { return requests_; }

 private:
  static QCoro::Task<> run(QPointer<QWidget> owner, HistogramRefresh* self, QPointer<EditorViewModel> editor,
                           int64_t frame) {
    const Ask ask = self->ask_;
    const int count = self->count_;
    std::optional<Result> result;
    // The engine is held for the whole request.
    std::shared_ptr<VideoEngine> engine = editor ? editor->videoEngine() : nullptr;
    if (FrameHistogramSource* source = FrameHistogramSource::of(engine.get()))
      result = co_await (source->*ask)(frame, count);
    // `self` lives in the owner widget.
    if (!owner) co_return;
    if (result && editor) self->deliver_(std::move(*result));
    self->inFlight_ = false;
    if (self->dirty_) {
      self->dirty_ = false;
      self->refresh();
    }
  }

  QWidget* owner_;
  QPointer<EditorViewModel> editor_;
  Ask ask_;
  int count_;
  std::function<void(Result)> deliver_;
  bool inFlight_ = false;
  bool dirty_ = false;
  int requests_ = 0;
};

}  // namespace tremvalo
