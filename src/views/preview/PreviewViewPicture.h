#pragma once
// The viewer's picture: a presented frame turned into the 8-bit RGB the
// screen shows, at the size it is shown (aspect kept).
//
// Packed frames (rgba8, rgba16) are scaled smoothly and converted by Qt.
// Planar YUV frames (RenderContext::planarPreview) are scaled on their
// planes straight to that size and converted there, with the frame's own
// matrix (BT.709, BT.601, BT.2020) and range; 10-bit samples are read at
// their full depth. So the full-size conversion to 16-bit RGB never runs
// for the viewer. PreviewPictureScaler does that in bands over the row
// pool; frames it does not take (tiny ones) go through one swscale pass
// with the same filters, which is also the reference it is checked
// against.
//
// Threading: one maker per stream of frames, used by one thread at a time
// (the player's display thread); it keeps its scaler for the next frame of
// the same shape. The pictures it hands out are shared copies of a few it
// keeps: one is drawn into again only once every copy handed out of it is
// gone (so a picture on screen, or being painted on another thread, is
// never touched), which spares the allocation and page faults of a fresh
// picture every frame.
#include <QImage>

#include <array>

#include "core/platform/media/FrameReader.h"
#include "views/preview/PreviewPictureScaler.h"

struct SwsContext;

namespace tremvalo {

class PreviewPictureMaker {
 public:
  // How planar frames become pictures: the scaler where it takes the
  // frame, or the swscale pass alone.
  enum class PlanarPath { scaler, swscale };
  explicit PreviewPictureMaker(PlanarPath path = PlanarPath::scaler) : path_(path) {}
  ~PreviewPictureMaker();
  PreviewPictureMaker(const PreviewPictureMaker&) = delete;
  PreviewPictureMaker& operator=(const PreviewPictureMaker&) = delete;

  // The frame as an opaque QImage::Format_RGB32 picture fitted into w × h
  // (its own size when either is 0, or when it fits in w × h within
  // kOwnSizeSlack pixels of its fitted size on each axis); null for a frame
  // without a picture or in a format it cannot read.
  QImage picture(const VideoFrame& frame, int w, int h);
  // How far short of its fit a frame composed for the view may fall and be
  // shown at its own size: its sides are rounded down to even.
  static constexpr int kOwnSizeSlack = 2;

 private:
  QImage planarPicture(const VideoFrame& frame, QSize size);
  // A kept RGB32 picture of this size that nothing outside holds, or a new
  // one kept in place of one that is not held (null when none can be made).
  QImage& canvas(QSize size);

  PlanarPath path_;
  PreviewPictureScaler fast_;
  SwsContext* scaler_ = nullptr;
  // One shown, one being painted, one being made.
  std::array<QImage, 3> pictures_;
  QImage none_;
};

}  // namespace tremvalo
