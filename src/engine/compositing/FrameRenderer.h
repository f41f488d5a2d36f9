#pragma once
// FrameRenderer: composites the layers of one compositor instruction for
// one timeline frame, and picks the source frame whose colour tags the
// output inherits.
//
// Per layer, in this order: crop (track and group layers), the clip's
// enabled effects in list order, its privacy blur regions, placement on the
// canvas (orientation, then the clip's transform), opacity and fades, and
// its blend mode. A nest is composited recursively on an opaque black
// canvas of the child timeline's size and is then treated like any clip;
// text and caption layers come from TextFrameRenderer already laid out on
// the canvas.
//
// Data flow of one frame, in two steps:
//   1. each layer is made ready to draw: a layer with no pixel work of its
//      own is read straight from its decoded frame (a planar one drawn
//      through a transform has the pixels the canvas sees converted once,
//      or, opaque and drawn smaller without a turn, is sampled from its
//      planes, each canvas pixel converted once);
//      a blurred one gets a working copy of the blurred area only; effects,
//      nests and text get a working picture;
//   2. the canvas is drawn in bands of rows spread across the cores, each
//      band a column tile at a time: every layer is sampled into the tile
//      and blended in turn, so a turned or scaled layer reads a small patch
//      of its source that stays in cache; then (for an output frame) the
//      band's rows are written out at once, so the canvas never has to
//      travel through memory as a whole picture.
//
// Alpha: each source frame says whether its colour is straight or already
// premultiplied (VideoFrame::alpha, set by whoever read it: the frame pump
// marks the movies the composition build stored premultiplied), and that is
// what it is read as; nothing else guesses.
//
// Coordinates are pixels with the origin at the top left, y down, for the
// source buffers, the layer plans (natSize, preferredTransform) and the
// canvas alike, so no vertical flips are needed anywhere.
//
// Nothing fails here: a missing source frame, a fully transparent layer, a
// text with nothing to show, an empty nest canvas or an unknown effect
// leaves that layer or effect out and the rest is drawn.
//
// Held pictures: a planar source picture that comes back unchanged frame
// after frame (a still image's movie, a held or repeated frame: the same
// decoded picture, still alive) is converted once, from its second frame
// on, and drawn from that copy while it keeps coming; the copy is dropped
// the first frame it is not drawn. The pixels are the same either way. Not
// a picture whose planes an encoder picture takes as they are: a copy
// would send a repeated frame through RGB where the others are copied.
//
// Threading: one FrameRenderer per compositor worker (it keeps its scratch
// pictures between frames so a warm frame allocates next to nothing); the
// static functions are pure and may run anywhere. The row work of one call
// is spread across the row pool (WorkingImage.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QImage>

#include "core/models/Clip.h"
#include "core/platform/media/AffineTransform.h"
#include "core/platform/media/ColorTags.h"
#include "core/platform/media/Compositor.h"
#include "core/platform/media/FrameReader.h"
#include "engine/compositing/CompositorInstruction.h"
#include "engine/compositing/SourceReduction.h"
#include "engine/compositing/TextFrameRenderer.h"
#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/YuvBlend.h"

namespace tremvalo {

struct ResolvedEffect;

class FrameRenderer {
 public:
  // The frame a composition track shows at this time, or null.
  using SourceFrame = std::function<const VideoFrame*(int32_t trackId)>;

  FrameRenderer();
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Draws `layers` (bottom first) over `canvas`, whose size is the canvas
  // size, at timeline `frame`. With `gateByClipRange` a layer whose clip
  // does not cover the frame is skipped.
  void composite(const std::vector<LayerPlan>& layers, WorkingImage& canvas, int64_t frame,
                 const SourceFrame& sourceFrame, bool gateByClipRange);
  // The same over opaque black, written straight into `out` (its size is
  // the canvas size), straight alpha, clamped to 0…1. Where the bottom
  // visible layer is a decoded picture covering the canvas unchanged, its
  // pixels that nothing above it (or its blurred patch) reaches are
  // converted straight into `out`: the same pixels, without composing.
  // When that picture is 8-bit 4:2:0 and the layers over it allow it
  // (setYuvBlendingEnabled()), they are blended in a copy of its planes as
  // an encoder picture of its layout would have them, its blur regions
  // made there too, and the copy converted into `out` in one pass: what
  // the viewer shows is what is exported.
  void compositeOverBlack(const std::vector<LayerPlan>& layers, PixelBuffer& out, int64_t frame,
                          const SourceFrame& sourceFrame, bool gateByClipRange);
  // The same into an encoder's YUV picture (storeYuvRows), in the same
  // pass. Where the bottom visible layer is a decoded picture of the
  // encoder's layout and size covering the canvas unchanged, its pixels
  // that nothing above it (or its blurred patch) reaches are copied as
  // they are: no RGB round trip, so its chroma stays as decoded. Where
  // only layers that allow it lie over it (setYuvBlendingEnabled()), they
  // are blended over those samples in the picture's YUV, column spans of
  // a band at a time; the rest is composed. Its gaussian blur regions are
  // then blurred in its planes too (PrivacyBlurRenderer::applyPlanes()),
  // the layers over the patch blended over it, unless a layer composed in
  // RGB lies over the patch: then the patch is composed as well.
  void compositeOverBlack(const std::vector<LayerPlan>& layers, EncoderPicture& out, int64_t frame,
                          const SourceFrame& sourceFrame, bool gateByClipRange);

  // How an opaque planar source drawn at a half or less of its size is
  // read (SourceReduction.h). `asDrawn` (the default: export, stills,
  // thumbnails): reduced by the largest power of two that keeps it at
  // least as large as it is drawn, before anything converts or grades it,
  // so a small inset of a 1080p movie is graded at about its drawn size.
  // Its block means are a box filter under the bilinear taps, which at a
  // half or less skip source pixels: the picture stays as close to the
  // whole-size compose scaled down as the whole source's does (within
  // 1 dB), and closer where the source has fine detail. A picture covering
  // the canvas at exactly half its size is then taken as its block means'
  // planes; an ungraded one drawn at exactly half elsewhere, unturned, is
  // read whole, blended from its 2 × 2 blocks' exact means. `viewer`: the same, and a picture covering the viewer's canvas
  // exactly is resampled to it in its own levels (ReducedPicture::fit),
  // and a turned 8-bit 4:2:0 one keeps chroma at its reduced luma's
  // resolution. `whole`: every source read as decoded, the reference.
  // Layers with effects are read reduced only where every effect is
  // scale-free (EffectDescriptor::scaleFree: a grade of colour, curves and
  // a vignette) or takes its lengths in proportion
  // (EffectDescriptor::scalesLengths: the blurs, sharpening, noise
  // reduction, clarity, glow, grain), which are then applied to the
  // reduced picture, the latter at no less than half its size.
  enum class SourceReading { whole, asDrawn, viewer };
  void setSourceReading(SourceReading reading) { reading_ = reading; }
  // How many track layers have been drawn from a reduced source, in this
  // process.
  static int64_t sourcesReadReduced();

  // The source frame of the topmost visible track layer (groups searched
  // with the gate on, text skipped), or null.
  static const VideoFrame* colorTagSource(const std::vector<LayerPlan>& layers, int64_t frame,
                                          const SourceFrame& sourceFrame, bool gateByClipRange);
  // The colour tags an output frame takes from its tag source: the
  // source's own, or ITU-R 709 primaries, transfer and matrix when there is
  // no source.
  static ColorTags outputColorTags(const VideoFrame* tagSource);

  // Whether output frames and encoder pictures take untouched pixels
  // straight from the decoded picture (the default) or compose every
  // pixel: the reference the copies are checked against. For the whole
  // process, as the wide kernels' switch (WorkingImage.h).
  static void setDecodedCopiesEnabled(bool on);
  static bool decodedCopiesEnabled();
  // Whether encoder pictures blend in their own YUV the layers that allow
  // it over a covering decoded picture of their layout (the default): a
  // movie of that layout shifted by whole pixels or drawn at half size,
  // a still picture with alpha or a text, each shifted by whole pixels and
  // blended normally, 8-bit 4:2:0, and the gaussian blur regions of that
  // decoded picture made in its planes. Or every such pixel is composed in
  // RGB: the reference. Needs the decoded copies. For the whole process.
  static void setYuvBlendingEnabled(bool on);
  static bool yuvBlendingEnabled();
  // Whether an opaque planar source whose effects are all pointwise colour
  // effects (the vignette among them) is graded, while an encoder picture
  // is drawn, straight into planes of that picture's layout, which are then
  // drawn as a decoded picture of that layout is: copied, shifted, halved,
  // blended in YUV (the default). Or it is graded as a working picture and
  // composed in RGB: the reference. For the whole process.
  static void setGradesInPlanes(bool on);
  static bool gradesInPlanes();
  // Layers graded in planes so far, by every renderer of the process.
  static int64_t layersGradedInPlanes();
  // Whether a grade in planes whose effects LevelGrade holds runs straight
  // over the source's levels (the default), or converts each band into
  // working pixels, grades and stores them: the reference. For the whole
  // process.
  static void setGradesFromLevels(bool on);
  static bool gradesFromLevels();
  // Of layersGradedInPlanes(), those graded straight over levels.
  static int64_t layersGradedFromLevels();
  // Of layersGradedInPlanes(), those whose stack ends in linear filters
  // (the gaussian blur, the sharpening) run over the planes after the
  // pointwise effects before them (PlaneFilters).
  static int64_t layersFilteredInPlanes();
  // Whether an opaque planar picture drawn smaller without a turn is
  // sampled from its planes, each output pixel converted once (the
  // default), or has every source pixel it reads converted first: the
  // reference the samples are checked against (PlaneSampler). The same for
  // an opaque 8-bit picture drawn through any other transform (sampled as
  // levels, LevelSampler). For the whole process.
  static void setPlaneSamplingEnabled(bool on);
  static bool planeSamplingEnabled();
  // Whether, in an 8-bit 4:2:0 encoder picture, a turned opaque 8-bit
  // layer that alone lies over the covering decoded picture is blended,
  // stored and compared with it in one pass (the default), or drawn into
  // working rows that are then stored and compared: the reference, the
  // same samples. For the whole process.
  static void setLayersPassedAtOnce(bool on);
  static bool layersPassedAtOnce();
  // How many spans of bands have been composed so, in this process.
  static int64_t spansPassedAtOnce();
  // Whether a layer is left undrawn where an opaque layer above it hides
  // it (a movie drawn at full opacity over another; the default), or every
  // layer is drawn everywhere: the reference. For the whole process.
  static void setHiddenLayersSkipped(bool on);
  static bool hiddenLayersSkipped();

  // --- The per-layer arithmetic, exposed for the inspector and tests ---

  // Clip::opacityAt (static or keyed opacity times the fades).
  static double opacityAt(const Clip& clip, int64_t frame);
  // Opacity is baked into alpha (source-over) unless a blend mode other
  // than normal is set.
  static bool bakesOpacity(const Clip& clip);
  static Crop cropAt(const Clip& clip, int64_t offset);
  // The pixels a crop keeps, in the buffer of a picture displayed at
  // natSize through `orientation` (buffer → displayed); none when the crop
  // is all zeros.
  static std::optional<PixelRect> cropRect(const Crop& crop, SizeF natSize,
                                           const AffineTransform& orientation);
  // Clip::transformAt when a position, scale or rotation track has
  // keyframes, else the stored transform.
  static Transform placementAt(const Clip& clip, int64_t frame);
  // Buffer pixels → canvas pixels: the orientation, then the placement of a
  // picture of natSize on a canvas of renderSize.
  static AffineTransform layerToCanvas(const Transform& placement, SizeF natSize,
                                       const AffineTransform& orientation, SizeF renderSize);
  // Whether the clip has enabled effects, whose pixels need a working copy
  // of its whole picture.
  static bool hasEffects(const Clip& clip);

  // The clip's enabled effects in list order at `offset`, in place.
  static void applyEffects(WorkingImage& picture, const Clip& clip, int64_t offset);

  // A layer made ready to draw, row by row (FrameRendererTransform.cpp):
  // where its pixels come from, how they reach the canvas and how they
  // combine with it.
  struct Placement {
    // Draws the layer into canvas pixels x0 … x1 − 1 of rows y0 … y1 − 1;
    // `rows` is pixel 0 of row y0, rows are `rowStride` floats apart.
    struct Tile {
      int x0, x1, y0, y1;
      float* rows;
      int64_t rowStride;
    };
    using DrawFn = void (*)(const Placement&, const Tile&, float* scratch);
    DrawFn draw = nullptr;
    const VideoFrame* frame = nullptr;  // decoded pixels, `part` of them
    AlphaMode alpha = AlphaMode::straight;  // of `frame`
    PixelRect part;
    // The picture; or a blurred patch over `frame`; or the converted
    // pixels of `part` that reach the canvas (a blurred planar frame drawn
    // through a transform).
    const WorkingImage* image = nullptr;
    const QImage* text = nullptr;         // premultiplied 8-bit pixels at `part`
    AffineTransform inverse;              // canvas → layer pixels
    bool wholePixelShift = false;
    // Drawn a whole row at a time rather than in column tiles, as layers
    // shifted by whole pixels are: its source is read row by row straight
    // from the planes (drawForScaledPlanes()), so narrower tiles would only
    // repeat the setting up of each row; or it is a small picture drawn
    // turned, whose tiles would convert the same source rows again.
    bool wholeRows = false;
    int dx = 0;
    int dy = 0;
    double sx = 1;  // canvas pixels per layer pixel, along the layer's axes
    double sy = 1;
    PixelRect area;  // canvas pixels it may touch
    // Drawn through a transform: the corners of its extent on the canvas
    // (a convex quadrilateral, `area` its bounding box).
    PointF corners[4]{};
    BlendMode mode = BlendMode::normal;
    float opacity = 1;
    // Written over what is under it rather than blended: set for an
    // opaque layer covering the whole canvas, which nothing under it shows
    // through, and, while drawing, where `opaque` hides what is under it.
    bool replaces = false;
    // Canvas pixels it covers entirely with opaque pixels of its own,
    // blended normally at full opacity: the layers under them cannot show
    // there and are not drawn (empty: none such).
    PixelRect opaque;
    // A blurred patch over `frame` not made yet (only while an encoder
    // picture is drawn, for a decoded picture in its layout): the layer
    // whose blur regions apply at clip offset `blurOffset` to `blurArea`
    // of the frame. drawOverBlack() blurs it in YUV or makes the patch.
    const LayerPlan* blurLayer = nullptr;
    int64_t blurOffset = 0;
    PixelRect blurArea;
    // Sampled from its planes with a blurred patch (`image`) over them:
    // the frame's pixels the blur changes. A canvas pixel whose taps reach
    // them is sampled from the patch, every other from the planes.
    PixelRect blurChanged;

    // The pixels of rows y0 … y1 − 1 it may touch, as one run of columns
    // a row: `area` there, narrowed for a turned layer to the columns its
    // quadrilateral reaches in those rows (with its edges' half pixel of
    // coverage); empty where it reaches none.
    PixelRect reachedIn(int y0, int y1) const;
  };

  // A layer blended in an encoder picture's YUV (FrameRenderer.cpp).
  struct YuvLayer;

 private:
  // A source graded in planes (gradedInPlanes()): the planes, kept from
  // frame to frame while their size and layout stay, and the frame that
  // shows them.
  struct GradedPlanes {
    EncoderPicture picture;
    VideoFrame frame;
  };
  // Pictures kept from frame to frame: the working copies of one frame's
  // layers, nest canvases, text pictures and graded planes.
  struct Scratch {
    std::vector<std::unique_ptr<WorkingImage>> images;
    size_t usedImages = 0;
    std::vector<std::unique_ptr<GradedPlanes>> graded;
    size_t usedGraded = 0;
    std::vector<std::unique_ptr<QImage>> texts;
    size_t usedTexts = 0;
    // One list per nesting level (held by pointer: deeper levels are added
    // while a shallower list is in use).
    std::vector<std::unique_ptr<std::vector<Placement>>> placements;
    size_t depth = 0;
  };
  // Everything taken from the scratch inside its scope is given back when
  // it ends.
  class ScratchScope {
   public:
    explicit ScratchScope(Scratch& s)
        : s_(s), images_(s.usedImages), texts_(s.usedTexts), graded_(s.usedGraded) {
      if (s.depth == s.placements.size()) s.placements.push_back(std::make_unique<std::vector<Placement>>());
      placements_ = s.placements[s.depth++].get();
      placements_->clear();
    }
    ~ScratchScope() {
      s_.usedImages = images_;
      s_.usedGraded = graded_;
      // Text pictures are let go, so the text renderer can reuse them.
      for (size_t i = texts_; i < s_.usedTexts; ++i) *s_.texts[i] = QImage();
      s_.usedTexts = texts_;
      --s_.depth;
    }
    ScratchScope(const ScratchScope&) = delete;
    ScratchScope& operator=(const ScratchScope&) = delete;
    WorkingImage& image();
    QImage& text();
    GradedPlanes& graded();
    std::vector<Placement>& placements() { return *placements_; }
    // 1 for the outermost scope, one more for each nest inside it.
    size_t depth() const { return s_.depth; }

   private:
    Scratch& s_;
    size_t images_;
    size_t texts_;
    size_t graded_;
    std::vector<Placement>* placements_ = nullptr;
  };

  // A picture made ready for blending in an encoder's YUV (YuvOverlay),
  // and what it was made for: the layout, where on the canvas its pixel
  // (0, 0) lay (the overlay moves with it by whole chroma samples) and the
  // opacity baked into it.
  struct KeptOverlay {
    bool made = false;
    YuvLayout layout;
    int x = 0, y = 0;
    float opacity = 0;
    YuvOverlay overlay;
    // The overlay for the picture at (x, y) with this layout and opacity,
    // made with `make` when it was made for something else.
    template <class Make>
    const YuvOverlay& at(const YuvLayout& l, int px, int py, float o, Make&& make);
  };
  // The overlay of a text picture, kept while the same picture comes back.
  struct TextOverlay {
    int64_t cacheKey = 0;
    int64_t lastSeen = 0;
    KeptOverlay kept;
  };

  // The converted pixels of a source picture seen unchanged in an earlier
  // frame: decoded picture, region and alpha the same.
  struct HeldPicture {
    std::weak_ptr<const void> owner;  // the decoded picture; expired once it is let go
    const uint8_t* plane = nullptr;
    PixelRect region;
    AlphaMode alpha = AlphaMode::straight;
    int64_t firstSeen = 0;  // in frames drawn by this renderer
    int64_t lastSeen = 0;
    bool converted = false;
    WorkingImage image;
    KeptOverlay yuv;  // of `image`
  };
  // The held copy of `region` of `buffer`, converted on its second frame;
  // null on its first, or when the copies would grow too large.
  const WorkingImage* heldPicture(const VideoFrame& buffer, const PixelRect& region, AlphaMode alpha);
  // A new frame begins (outside any nest): copies not drawn in the last
  // one are dropped.
  void beginFrame();

  // A track layer's source read reduced, and the layer as it draws that
  // picture: its size and orientation in the reduced picture's pixels.
  struct ReducedSource {
    ReducedPicture picture;
    // Resampled to the canvas it covers, from the source or its block means.
    ReducedPicture fitted;
    const VideoFrame* frame = nullptr;  // what the layer draws: one of them
    LayerPlan layer;
    double pixelScale = 1;  // its pixels per source pixel, down the picture
    int64_t lastUsed = -1;  // in frames drawn by this renderer
  };
  // Whether `layer` is a decoded picture without alpha or effects drawn
  // unscaled, whole, at full opacity and blended normally over every pixel
  // of the canvas: what lies under it never shows (drawOverBlack() leaves
  // it out), so it is not read at all.
  static bool coversAsDecoded(const LayerPlan& layer, SizeF canvasSize, int64_t frame, const SourceFrame& sourceFrame);
  // The reduced source for `layer` over `buffer` this frame, or null where
  // it is read as it is (setSourceReading()).
  // `outermost`: the layer is drawn on the frame's own canvas, not a nest's.
  const ReducedSource* reducedSource(const LayerPlan& layer, const VideoFrame& buffer, SizeF canvasSize,
                                     int64_t frame, bool outermost);

  // Writes composed canvas rows y0 … y1 − 1 (row y at band + stride·(y − y0)).
  using BandStore = std::function<void(const float* band, int64_t stride, int y0, int y1)>;
  // Draws the layers over opaque black in bands of whole `rowUnit`s of rows
  // and hands each band's rows to `store` while they are in cache.
  // With `direct`, the encoder picture `store` writes, the pixels of a
  // covering decoded picture in its layout that nothing changes are copied
  // into it instead of composed; with `packed`, the frame `store` writes,
  // they are converted straight into it. With `via` as well, a covering
  // picture of that layout is drawn into planesCopy_ as into an encoder
  // picture of its own layout, which is then converted into `packed`.
  // The layers above a covering decoded picture that an encoder picture of
  // `layout` blends in its own YUV (their overlays made or found), and the
  // others, to be composed.
  void yuvLayers(std::span<const Placement> above, const YuvLayout& layout, int width, int height,
                 std::vector<YuvLayer>& yuv, std::vector<const Placement*>& composed);
  void drawOverBlack(const std::vector<LayerPlan>& layers, int width, int height, int rowUnit, int64_t frame,
                     const SourceFrame& sourceFrame, bool gateByClipRange, const BandStore& store,
                     EncoderPicture* direct = nullptr, PixelBuffer* packed = nullptr,
                     const YuvLayout* via = nullptr);
  void prepare(const std::vector<LayerPlan>& layers, SizeF canvasSize, int64_t frame,
               const SourceFrame& sourceFrame, bool gateByClipRange, ScratchScope& scope);
  void prepareLayer(const LayerPlan& layer, SizeF canvasSize, int64_t frame, const SourceFrame& sourceFrame,
                    ScratchScope& scope, std::optional<TextFrameRenderer::Picture>* text);
  // `pixelScale`: the buffer's pixels per pixel of the layer's source
  // (under 1 for a reduced source), for the effects' lengths.
  void prepareTrack(const LayerPlan& layer, const VideoFrame& buffer, SizeF canvasSize, int64_t frame,
                    Placement base, ScratchScope& scope, double pixelScale = 1);
  void prepareGroup(const LayerPlan& layer, SizeF canvasSize, int64_t frame, const SourceFrame& sourceFrame,
                    Placement base, ScratchScope& scope);
  void prepareText(const LayerPlan& layer, SizeF canvasSize, int64_t frame, Placement base, ScratchScope& scope,
                   std::optional<TextFrameRenderer::Picture> picture);

  // `source` through `effects` (framed by `extent`, layer pixels) as a
  // planar frame of planesTaken_'s layout, valid while `scope` lasts; null
  // where the effects or the source do not allow it (gradesInPlanes()):
  // the same pixels as grading a working picture and storing it into that
  // layout, or (gradesFromLevels()) LevelGrade's: the same to a level
  // where chroma is flat, to a few where it changes from block to block
  // (each block's own chroma sample is read, not an upsampled one).
  // `overBlack`: nothing but the black under everything lies under the
  // layer, which is drawn normally; a layer the effects make partly clear
  // (the chroma key) is then graded over that black.
  const VideoFrame* gradedInPlanes(const VideoFrame& source, std::span<const ResolvedEffect> effects,
                                   const PixelRect& extent, ScratchScope& scope, bool overBlack = false);

  // Sets the geometry of `p` for pixels of `extent` (layer coordinates)
  // drawn through `toCanvas`; false when nothing reaches the canvas.
  static bool placeGeometry(Placement& p, const PixelRect& extent, const AffineTransform& toCanvas, int canvasWidth,
                            int canvasHeight);
  // Whether `t` moves pixels by whole pixels only (to within a millionth
  // of a pixel); the shift is then tx, ty rounded.
  static bool isWholePixelShift(const AffineTransform& t);
  // Whether a planar picture drawn through `toCanvas` is sampled from its
  // planes (drawForScaledPlanes): opaque, drawn smaller, not turned.
  static bool planeSampled(const VideoFrame& buffer, const AffineTransform& toCanvas);
  // Whether it is sampled as levels a tile at a time (drawForTiledPlanes,
  // LevelSampler): opaque 8-bit, with chroma halved across, not shifted by
  // whole pixels.
  static bool levelSampled(const VideoFrame& buffer, const AffineTransform& toCanvas);
  // The pixels of `extent` (layer coordinates) that bilinear taps for the
  // canvas pixels can read, drawn through `toCanvas`; may be empty.
  static PixelRect seenPixels(const PixelRect& extent, const AffineTransform& toCanvas, int canvasWidth,
                              int canvasHeight);
  // The pixels of `p` (placed, drawing `extent` through `toCanvas`) that it
  // covers opaquely (Placement::opaque).
  static PixelRect opaquePixels(const Placement& p, const PixelRect& extent, const AffineTransform& toCanvas);
  // The draw functions for each kind of pixels. A planar frame drawn
  // through a transform converts, tile by tile, the pixels the tile reads.
  static Placement::DrawFn drawForImage();
  static Placement::DrawFn drawForRegion();
  static Placement::DrawFn drawForFrame(const VideoFrame& frame, bool patched, AlphaMode alpha);
  static Placement::DrawFn drawForTiledPlanes();
  // Its samples written rather than blended, channel by channel: a tile
  // row holds four rows of rowStride / 4 floats (red, green, blue, alpha),
  // pixel x at x of each; what the layer does not reach is left as it is.
  // Only for a frame LevelSampler takes.
  static Placement::DrawFn stageForTiledPlanes();
  // The rows of a band drawn at once for these placements on a canvas this
  // wide (fewer while they stay in a core's cache; more under a turned
  // planar frame).
  static int bandRows(std::span<const Placement> placements, int width);
  // The fewest rows of a band the row pool hands out for them.
  static int leastBandRows(std::span<const Placement> placements);
  // Whether one of them is a planar frame drawn through a transform
  // (drawForTiledPlanes).
  static bool drawsTurnedPlanes(std::span<const Placement> placements);
  // An opaque planar frame drawn smaller without a turn, sampled from its
  // planes (PlaneSampler).
  static Placement::DrawFn drawForScaledPlanes();
  static Placement::DrawFn drawForText();

  std::unique_ptr<Scratch> scratch_;
  std::vector<std::unique_ptr<HeldPicture>> held_;
  std::vector<std::unique_ptr<TextOverlay>> textOverlays_;
  std::vector<std::unique_ptr<ReducedSource>> reduced_;
  SourceReading reading_ = SourceReading::asDrawn;
  int64_t framesDrawn_ = 0;
  // Set while drawOverBlack() makes ready the layers of an 8-bit 4:2:0
  // encoder picture that blends in YUV: a covering decoded picture in that
  // layout leaves its blur to be made there (Placement::blurLayer).
  std::optional<YuvLayout> blurInPlanes_;
  // Set while drawOverBlack() makes ready the layers of an encoder picture
  // of this layout that takes a covering decoded picture's planes as they
  // are: such a picture is never drawn from a held copy (its planes would
  // then go through RGB on every frame that repeats the one before).
  std::optional<YuvLayout> planesTaken_;
  // Whether `buffer`, drawn through `toCanvas` as the layer of the frame's
  // own canvas (not a nest's), covers it as a picture planesTaken_ takes.
  bool takesPlanes(const VideoFrame& buffer, const AffineTransform& toCanvas, SizeF canvasSize,
                   bool outermost) const;
  // The planes a packed frame is blended in before its conversion (kept
  // from frame to frame while the size and the layout stay).
  EncoderPicture planesCopy_;
};

}  // namespace tremvalo
