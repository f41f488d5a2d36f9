#pragma once
// Deinterlacing for the frame reader: bwdif through libavfilter, one
// picture out for each picture in, each at its source's time, so an
// interlaced source plays and exports at its frame rate without combing;
// or, per field, two pictures for each, the second half a picture later.
// Private to the media engine's readers.
//
// Data flow: decoded frame → push() → bwdif → pull() → the reader.
// bwdif rebuilds each picture's missing field from the pictures before and
// after it, so it holds one picture back: a picture comes out after the
// next one went in, and the last one after finish(). Pictures not marked
// interlaced pass through untouched (they still wait their turn).
//
// Threading: used by the reader's thread only; bwdif's slice threads live
// inside and are joined by reset() and the destructor.
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace tremvalo::ffio {

class Deinterlacer {
 public:
  // Builds the filter for pictures like `like` (size, pixel format,
  // aspect) in time base `timeBase`, a picture per field when `perField`.
  // Returns an FFmpeg error code, 0 when ready.
  int open(const AVFrame* like, AVRational timeBase, int threads, bool perField = false);
  // Whether a built filter takes pictures like this one.
  bool fits(const AVFrame* f) const;
  bool isOpen() const { return graph_ != nullptr; }
  // Hands the frame's picture to the filter (the frame is left empty).
  int push(AVFrame* frame);
  // No more pictures: the one held back comes out next.
  int finish();
  // 0: `out` holds a picture, its time in outputTimeBase();
  // AVERROR(EAGAIN): push more; AVERROR_EOF: everything pushed before
  // finish() is out.
  int pull(AVFrame* out);
  // `timeBase` as given to open(); per field, half of it (which holds a
  // second field's time exactly).
  AVRational outputTimeBase() const;
  // Drops the filter and what it holds (after a seek).
  void reset();

 private:
  struct GraphFreer {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
  };
  std::unique_ptr<AVFilterGraph, GraphFreer> graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int width_ = 0, height_ = 0, format_ = -1;
  AVRational aspect_{0, 1};
  AVRational inputTimeBase_{1, 1};
  bool perField_ = false;
};

}  // namespace tremvalo::ffio
