#include "services/agent/tools/GlanceDetector.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "core/platform/media/FrameGrabber.h"
#include "core/platform/vision/HeadPose.h"

namespace tremvalo::GlanceDetector {

std::vector<double> sampleTimes(double from, double to) {
  std::vector<double> out;
  if (!std::isfinite(from) || !std::isfinite(to)) return out;
  for (double t = from; t <= to; t += kStep) out.push_back(t);
  return out;
}

std::vector<Sample> sample(const std::string& path, double from, double to, const std::atomic<bool>* stop) {
  const std::vector<double> times = sampleTimes(from, to);
  // Frames decode in order on this thread; each one's faces are found on
  // the pool while the next decodes, and the samples are kept in order.
  QThreadPool pool;
  pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
  std::vector<std::pair<double, QFuture<Sample>>> pending;
  FrameGrabber::grabSeries(path, times, kTolerance, kFrameSide, [&](size_t i, QImage picture) {
    if (stop && stop->load()) return false;
    const double t = times[i];
    pending.emplace_back(t, QtConcurrent::run(&pool, [t, picture = std::move(picture)] {
                           const std::vector<HeadPose::Face> faces = HeadPose::faces(picture);
                           if (faces.empty()) return Sample{t, 0, 0, false};
                           // The tallest face speaks; the first of equally tall ones.
                           const HeadPose::Face* chosen = &faces.front();
                           for (const HeadPose::Face& f : faces)
                             if (f.h > chosen->h) chosen = &f;
                           return Sample{t, chosen->yaw.value_or(0), chosen->pitch.value_or(0), true};
                         }));
    return true;
  });
  std::vector<Sample> out;
  for (auto& [t, future] : pending) out.push_back(future.result());
  return out;
}

std::vector<Run> runs(std::vector<Sample> samples) {
  std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.time < b.time; });
  std::vector<Run> out;
  std::optional<std::pair<double, double>> open;  // first and last away time
  auto close = [&] {
    if (!open) return;
    const Run run{std::max(open->first - kPadding, 0.0), open->second + kPadding};
    const double length = run.end - run.start;
    if (length >= kShortest && length <= kLongest) out.push_back(run);
    open.reset();
  };
  for (const Sample& s : samples) {
    const bool away = s.hasFace && (std::abs(s.yaw) > kYawLimit || s.pitch < kPitchLimit);
    if (!away) {
      close();
      continue;
    }
    if (!open) open = std::make_pair(s.time, s.time);
    open->second = s.time;
  }
  close();
  return out;
}

}  // namespace tremvalo::GlanceDetector
