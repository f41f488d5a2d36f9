#pragma once
// The two playheads on their own, so that views drawing only the playhead
// observe two integers instead of the whole session. Scrubbing writes
// only here.
#include <cstdint>

#include <QObject>

namespace tremvalo {

class PreviewPlayheadState : public QObject {
  Q_OBJECT

 public:
  explicit PreviewPlayheadState(QObject* parent = nullptr) : QObject(parent) {}

  int64_t timelineFrame() const { return timelineFrame_; }
  void setTimelineFrame(int64_t v) {
    if (timelineFrame_ == v) return;
    timelineFrame_ = v;
    emit timelineFrameChanged();
  }
  int64_t sourceFrame() const { return sourceFrame_; }
  void setSourceFrame(int64_t v) {
    if (sourceFrame_ == v) return;
    sourceFrame_ = v;
    emit sourceFrameChanged();
  }

 signals:
  void timelineFrameChanged();
  void sourceFrameChanged();

 private:
  int64_t timelineFrame_ = 0;
  int64_t sourceFrame_ = 0;
};

}  // namespace tremvalo
