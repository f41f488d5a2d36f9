#pragma once
// Shared pieces of the compositor tests: solid source frames, layer plans,
// one request through a compositor, pixel reads, and the Qt application
// the text renderer needs for its fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QGuiApplication>

#include "core/platform/media/Compositor.h"
#include "engine/compositing/CompositorInstruction.h"
#include "engine/compositing/FrameRenderer.h"
#include "engine/compositing/TremvaloCompositor.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo::testing {

struct Rgba16 {
  uint16_t r = 0, g = 0, b = 0, a = 65535;
  bool operator==(const Rgba16&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgba16& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// An rgba16 frame; `paint(x, y)` gives each pixel.
inline VideoFrame makeFrame(int w, int h, const std::function<Rgba16(int, int)>& paint, ColorTags color = {}) {
  PixelBuffer buffer(w, h, PixelFormat::rgba16);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(buffer.row(y));
    for (int x = 0; x < w; ++x) {
      const Rgba16 p = paint(x, y);
      row[4 * x] = p.r;
      row[4 * x + 1] = p.g;
      row[4 * x + 2] = p.b;
      row[4 * x + 3] = p.a;
    }
  }
  buffer.color = color;
  return buffer.frame(MediaTime::zero(), MediaTime(1, 30));
}

// A planar frame over planes of its own. luma(x, y) and alpha(x, y) at the
// picture size, chroma(cx, cy) → {Cb, Cr} on the subsampled grid; stored
// samples of the layout's depth.
struct PlanarPaint {
  std::function<int(int, int)> luma;
  std::function<std::pair<int, int>(int, int)> chroma;
  std::function<int(int, int)> alpha;
};
inline VideoFrame planarFrame(int w, int h, const YuvLayout& layout, const PlanarPaint& paint) {
  const int bytes = layout.bitDepth > 8 ? 2 : 1;
  const int cw = (w + (1 << layout.chromaShiftX) - 1) >> layout.chromaShiftX;
  const int ch = (h + (1 << layout.chromaShiftY) - 1) >> layout.chromaShiftY;
  auto planes = std::make_shared<std::array<std::vector<uint8_t>, 4>>();
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.time = MediaTime::zero();
  f.duration = MediaTime(1, 30);
  f.yuv = layout;
  for (int p = 0; p < (layout.hasAlpha ? 4 : 3); ++p) {
    const bool chroma = p == 1 || p == 2;
    const int pw = chroma ? cw : w, ph = chroma ? ch : h;
    std::vector<uint8_t>& plane = (*planes)[p];
    plane.resize(static_cast<size_t>(pw) * ph * bytes);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        const int v = p == 0 ? paint.luma(x, y) : p == 3 ? paint.alpha(x, y)
                                                         : (p == 1 ? paint.chroma(x, y).first : paint.chroma(x, y).second);
        const size_t at = (static_cast<size_t>(y) * pw + x) * bytes;
        if (bytes == 2) {
          const auto s = static_cast<uint16_t>(v);
          std::memcpy(plane.data() + at, &s, 2);
        } else {
          plane[at] = static_cast<uint8_t>(v);
        }
      }
    f.planes[p] = plane.data();
    f.planeStrides[p] = int64_t{pw} * bytes;
  }
  f.planeOwner = planes;
  return f;
}

inline VideoFrame solidFrame(int w, int h, Rgba16 colour, ColorTags color = {}) {
  return makeFrame(w, h, [colour](int, int) { return colour; }, color);
}

// How far two planar frames of one layout lie apart: the largest
// difference of luma and of chroma in levels of their depth, and the PSNR
// over every sample.
struct PlaneDifference {
  int luma = 0, chroma = 0;
  double psnr = INFINITY;
  int most() const { return std::max(luma, chroma); }
};
inline PlaneDifference planeDifference(const VideoFrame& a, const VideoFrame& b) {
  PlaneDifference d;
  double squares = 0;
  int64_t n = 0;
  const bool deep = a.yuv->bitDepth > 8;
  const double top = deep ? 1023 : 255;
  auto sample = [deep](const VideoFrame& f, int p, int y, int x) {
    return deep ? int(f.planeRow<uint16_t>(p, y)[x]) : int(f.planeRow<uint8_t>(p, y)[x]);
  };
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p == 0 ? a.height : a.height >> a.yuv->chromaShiftY); ++y)
      for (int x = 0; x < (p == 0 ? a.width : a.width >> a.yuv->chromaShiftX); ++x, ++n) {
        const int e = std::abs(sample(a, p, y, x) - sample(b, p, y, x));
        (p == 0 ? d.luma : d.chroma) = std::max(p == 0 ? d.luma : d.chroma, e);
        squares += double(e) * e;
      }
  if (squares > 0) d.psnr = 10 * std::log10(top * top / (squares / double(n)));
  return d;
}

inline Rgba16 pixelAt(const VideoFrame& f, int x, int y) {
  const uint16_t* p = f.pixel<uint16_t>(x, y);
  return {p[0], p[1], p[2], p[3]};
}

inline Clip layerClip(int64_t start = 0, int64_t duration = 100) {
  Clip c;
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

inline LayerPlan trackLayer(int32_t trackId, Clip clip, SizeF natSize,
                            AffineTransform orientation = AffineTransform::identity()) {
  LayerPlan p;
  p.source = LayerPlan::Source::track(trackId);
  p.clip = std::move(clip);
  p.natSize = natSize;
  p.preferredTransform = orientation;
  return p;
}

// Draws the layers through a fresh renderer onto an opaque black canvas.
inline WorkingImage renderLayers(const std::vector<LayerPlan>& layers, int w, int h, int64_t frame,
                                 const std::unordered_map<int32_t, VideoFrame>& sources,
                                 bool gate = false) {
  FrameRenderer renderer;
  WorkingImage canvas(w, h);
  canvas.fill(0, 0, 0, 1);
  renderer.composite(layers, canvas, frame,
                     [&](int32_t id) -> const VideoFrame* {
                       auto it = sources.find(id);
                       return it == sources.end() ? nullptr : &it->second;
                     },
                     gate);
  return canvas;
}

// The straight colour of a working pixel in 0…1.
inline std::array<float, 4> straight(const WorkingImage& image, int x, int y) {
  std::array<float, 4> s{};
  unpremultiplyInto(s.data(), image.pixel(x, y));
  return s;
}

// One request through a compositor, waited for.
inline CompositorOutcome composeOnce(const std::shared_ptr<Compositor>& compositor,
                                     std::shared_ptr<const VideoCompositionInstruction> instruction,
                                     const MediaTime& time, std::unordered_map<int32_t, VideoFrame> sources,
                                     SizeF renderSize) {
  auto context = std::make_shared<RenderContext>();
  context->renderSize = renderSize;
  context->pixelFormat = compositor->outputPixelFormat();
  auto request = std::make_shared<CompositionRequest>(time, std::move(instruction), std::move(sources), context);
  compositor->startRequest(request);
  return request->wait();
}

inline std::shared_ptr<CompositorInstruction> instructionOf(std::vector<LayerPlan> layers, SizeF size,
                                                            int64_t fps = 30) {
  return std::make_shared<CompositorInstruction>(
      MediaTimeRange{MediaTime::zero(), MediaTime(1000, static_cast<int32_t>(fps))}, std::move(layers), size, fps);
}

// The layers at `size` through a new compositor, as the viewer asks for
// them (a planar preview) or as an export does (an encoder picture of
// `layout`), waited for.
inline CompositorOutcome composedAs(bool viewer, const std::vector<LayerPlan>& layers,
                                    const std::unordered_map<int32_t, VideoFrame>& sources, SizeF size,
                                    const YuvLayout& layout) {
  auto compositor = TremvaloCompositor::make();
  auto context = std::make_shared<RenderContext>();
  context->renderSize = size;
  context->pixelFormat = compositor->outputPixelFormat();
  if (viewer)
    context->planarPreview = true;
  else
    context->encoderLayout = layout;
  auto request = std::make_shared<CompositionRequest>(MediaTime::zero(), instructionOf(layers, size), sources, context);
  compositor->startRequest(request);
  return request->wait();
}

// The text renderer needs a QGuiApplication for its fonts.
inline void ensureGuiApplication() {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test_compositing_render";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

}  // namespace tremvalo::testing
