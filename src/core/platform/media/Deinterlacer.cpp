#include "core/platform/media/Deinterlacer.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include <climits>
#include <string>

namespace tremvalo::ffio {

int Deinterlacer::open(const AVFrame* like, AVRational timeBase, int threads, bool perField) {
  reset();
  const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(like->format));
  if (!format || like->width <= 0 || like->height <= 0) return AVERROR(EINVAL);
  const AVRational aspect = like->sample_aspect_ratio.num > 0 ? like->sample_aspect_ratio : AVRational{1, 1};
  std::unique_ptr<AVFilterGraph, GraphFreer> graph(avfilter_graph_alloc());
  if (!graph) return AVERROR(ENOMEM);
  graph->nb_threads = threads;
  const std::string args = "video_size=" + std::to_string(like->width) + "x" + std::to_string(like->height) +
                           ":pix_fmt=" + format + ":time_base=" + std::to_string(timeBase.num) + "/" +
                           std::to_string(timeBase.den) + ":pixel_aspect=" + std::to_string(aspect.num) + "/" +
                           std::to_string(aspect.den);
  AVFilterContext *source = nullptr, *filter = nullptr, *sink = nullptr;
  int err = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                         graph.get());
  // send_frame: one picture per picture (send_field: per field); parity
  // from each picture's own flag; only pictures marked interlaced are
  // touched.
  if (err >= 0)
    err = avfilter_graph_create_filter(
        &filter, avfilter_get_by_name("bwdif"), "deinterlace",
        perField ? "mode=send_field:parity=auto:deint=interlaced" : "mode=send_frame:parity=auto:deint=interlaced",
        nullptr, graph.get());
  if (err >= 0)
    err = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       graph.get());
  if (err >= 0) err = avfilter_link(source, 0, filter, 0);
  if (err >= 0) err = avfilter_link(filter, 0, sink, 0);
  if (err >= 0) err = avfilter_graph_config(graph.get(), nullptr);
  if (err < 0) return err;
  graph_ = std::move(graph);
  source_ = source;
  sink_ = sink;
  width_ = like->width;
  height_ = like->height;
  format_ = like->format;
  aspect_ = like->sample_aspect_ratio;
  inputTimeBase_ = timeBase;
  perField_ = perField;
  return 0;
}

bool Deinterlacer::fits(const AVFrame* f) const {
  return graph_ && f->width == width_ && f->height == height_ && f->format == format_ &&
         av_cmp_q(f->sample_aspect_ratio, aspect_) == 0;
}

int Deinterlacer::push(AVFrame* frame) { return av_buffersrc_add_frame(source_, frame); }

int Deinterlacer::finish() { return av_buffersrc_add_frame(source_, nullptr); }

int Deinterlacer::pull(AVFrame* out) {
  const int r = av_buffersink_get_frame(sink_, out);
  // bwdif counts in half the input's unit (it could send fields); back to
  // the stream's where it sends pictures.
  if (r >= 0 && out->pts != AV_NOPTS_VALUE)
    out->pts = av_rescale_q(out->pts, av_buffersink_get_time_base(sink_), outputTimeBase());
  return r;
}

AVRational Deinterlacer::outputTimeBase() const {
  if (!perField_) return inputTimeBase_;
  return inputTimeBase_.den <= INT32_MAX / 2 ? AVRational{inputTimeBase_.num, inputTimeBase_.den * 2}
                                             : av_buffersink_get_time_base(sink_);
}

void Deinterlacer::reset() {
  graph_.reset();
  source_ = sink_ = nullptr;
}

}  // namespace tremvalo::ffio
