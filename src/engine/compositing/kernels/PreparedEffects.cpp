/*
 * Turns an effect's resolved parameters into an immutable object holding what its pixel work
 * needs: gains, tables or plain settings. The factories do the parsing and loading once, so
 * drawing only reads. A prepared effect can draw by apply(), which hands the whole picture to the
 * plain kernel, or, where mapsStraight() is true, by mapRow() on chunks of unpremultiplied pixels
 * that applyFused passes through a run of effects in order. The two routes must stay in step,
 * because either may draw the same effect. The query functions at the end let a caller recognise a
 * prepared effect by its concrete type and read its tables.
 */
#include "engine/compositing/kernels/PreparedEffects.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/models/GradeCurve.h"
#include "core/models/HueCurves.h"
#include "engine/compositing/kernels/ColorFilters.h"
#include "engine/compositing/kernels/ColorKernels.h"
#include "engine/compositing/kernels/CurveKernels.h"
#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"
#include "engine/compositing/kernels/LUTLoader.h"
#include "engine/compositing/kernels/LUTTetraKernel.h"

namespace tremvalo::prepared {
namespace {

using P = ResolvedEffectParams;

float f(const P& p, std::string_view key) { return static_cast<float>(p.value(key)); }

// Each map below is the plain kernel's own per-pixel arithmetic, so a
// fused run gives the pixels of the effects one after another.
class Exposure final : public PreparedEffect {
 public:
  // The curve is built from 2 to the power ev, so ev 1 gives 2, ev 0 gives 1 and ev −1 gives 0.5.
  explicit Exposure(float ev) : curve_(std::exp2(ev)) {}
  void apply(WorkingImage& img, const PixelRect&) const override { kernels::exposeEncoded(img, curve_); }
  bool mapsStraight() const override { return true; }
  void mapRow(Px* s, int n, int, int, const WorkingImage&, const PixelRect&) const override {
    curve_.map(s, n);
  }
  // Called for pixels whose alpha is not above 0, which have no straight colour to map. The gain
  // goes directly on the stored colour, and alpha in p[3] stays.
  void mapTransparent(float* p) const override {
    const float k = curve_.gain();
    p[0] *= k;
    p[1] *= k;
    p[2] *= k;
  }

 private:
  kernels::ExposureCurve curve_;
};

// Contrast and saturation: one amount, a map of the pixel alone.
template <Px (*Map)(Px, float), void (*Plain)(WorkingImage&, float)>
class OneAmount final : public PreparedEffect {
 public:
  explicit OneAmount(float amount) : amount_(amount) {}
  void apply(WorkingImage& img, const PixelRect&) const override { Plain(img, amount_); }
  bool mapsStraight() const override { return true; }
  // Map is the per-pixel form and Plain the whole-picture form of one effect. A change to the
  // arithmetic of one has to be made in the other, or fused and unfused runs would differ.
  void mapRow(Px* s, int n, int, int, const WorkingImage&, const PixelRect&) const override {
    for (int i = 0; i < n; ++i) s[i] = Map(s[i], amount_);
  }

 private:
  float amount_;
};
using Contrast = OneAmount<ColorFilters::contrasted, ColorFilters::contrast>;
using Saturation = OneAmount<ColorFilters::saturated, ColorFilters::saturation>;

class Temperature final : public PreparedEffect {
 public:
  // The gains are worked out once here for mapRow and mapTransparent, while kelvin and tint are
  // kept because the plain kernel takes the settings themselves.
  Temperature(double kelvin, double tint) : kelvin_(kelvin), tint_(tint) {
    const ColorFilters::Gains g = ColorFilters::temperatureGains(kelvin, tint);
    // The fourth gain is 1 so that multiplying a whole pixel in mapRow leaves its alpha unchanged.
    gains_ = Px{g.r, g.g, g.b, 1};
  }
  void apply(WorkingImage& img, const PixelRect&) const override {
    ColorFilters::temperatureAndTint(img, kelvin_, tint_);
  }
  bool mapsStraight() const override { return true; }
  void mapRow(Px* s, int n, int, int, const WorkingImage&, const PixelRect&) const override {
    for (int i = 0; i < n; ++i) s[i] *= gains_;
  }
  void mapTransparent(float* p) const override {
    p[0] *= gains_[0];
    p[1] *= gains_[1];
    p[2] *= gains_[2];
  }

 private:
  double kelvin_, tint_;
  Px gains_;
};

// Unlike the other mapped effects here, the result depends on where a pixel lies, so mapRow uses
// the chunk's x0, the row y and the extent.
class Vignette final : public PreparedEffect {
 public:
  Vignette(double amount, double midpoint, double roundness, double feather)
      : amount_(amount), midpoint_(midpoint), roundness_(roundness), feather_(feather) {}
  void apply(WorkingImage& img, const PixelRect& extent) const override {
    VignetteKernel::apply(img, extent, amount_, midpoint_, roundness_, feather_);
  }
  bool mapsStraight() const override { return true; }
  void mapRow(Px* s, int n, int x0, int y, const WorkingImage& img, const PixelRect& extent) const override {
    // An extent without area has no frame to shade against, so the pixels pass through unchanged.
    if (!(extent.width > 0) || !(extent.height > 0)) return;
    const VignetteKernel::Frame frame(extent, amount_, midpoint_, roundness_, feather_);
    // Each column's term once for the picture's rows on this thread, as
    // the plain kernel keeps it for its pass, rather than a division a
    // pixel.
    struct Columns {
      PixelRect extent;
      double roundness = 0;
      int ox = 0;
      // No picture has width −1, so the first call on a thread always fills the table.
      int width = -1;
      std::vector<double> across;
    };
    // One table per thread is shared by all Vignette objects, so it is reused only while the
    // picture's width and horizontal origin, the extent and the roundness all match. Anything else
    // that across() comes to depend on must join this key, or one vignette would shade with
    // another's columns.
    thread_local Columns kept;
    if (kept.width != img.width() || kept.ox != img.originX() || !(kept.extent == extent) ||
        kept.roundness != roundness_) {
      kept = Columns{extent, roundness_, img.originX(), img.width(), {}};
      kept.across.resize(size_t(img.width()));
      for (int x = 0; x < img.width(); ++x) kept.across[size_t(x)] = frame.across(x, img.originX());
    }
    frame.shadeRow(s, n, x0, img.originX(), frame.down(y, img.originY()), kept.across.data());
  }

 private:
  double amount_, midpoint_, roundness_, feather_;
};

class Lut final : public PreparedEffect {
 public:
  // The table must not be null, since apply and mapRow dereference it unchecked; lut() makes this
  // object only after testing it.
  Lut(std::shared_ptr<const LUTLoader::CubeLUT> lut, double intensity) : lut_(std::move(lut)), intensity_(intensity) {}
  void apply(WorkingImage& img, const PixelRect&) const override { LUTTetraKernel::apply(img, *lut_, intensity_); }
  bool mapsStraight() const override { return true; }
  void mapRow(Px* s, int n, int, int, const WorkingImage&, const PixelRect&) const override {
    LUTTetraKernel::mapStraight(*lut_, intensity(), s, n);
  }
  const std::shared_ptr<const LUTLoader::CubeLUT>& table() const { return lut_; }
  // Caps the intensity at 1, so 1.5 reads as 1 and 0.4 stays. There is no lower limit here because
  // lut() has already turned away values not above 0.
  float intensity() const { return static_cast<float>(std::min(intensity_, 1.0)); }

 private:
  std::shared_ptr<const LUTLoader::CubeLUT> lut_;
  double intensity_;
};

// Overrides only apply. Holding the tables by shared pointer keeps the reference from tables()
// valid for as long as this object lives.
class Curves final : public PreparedEffect {
 public:
  explicit Curves(std::shared_ptr<const GradeCurveKernel::Tables> tables) : tables_(std::move(tables)) {}
  void apply(WorkingImage& img, const PixelRect&) const override { GradeCurveKernel::apply(img, *tables_); }
  const GradeCurveKernel::Tables& tables() const { return *tables_; }

 private:
  std::shared_ptr<const GradeCurveKernel::Tables> tables_;
};

class HueCurvesPrepared final : public PreparedEffect {
 public:
  explicit HueCurvesPrepared(std::shared_ptr<const CurveTable> table) : table_(std::move(table)) {}
  void apply(WorkingImage& img, const PixelRect&) const override { HueCurveKernel::apply(img, *table_); }
  const CurveTable& table() const { return *table_; }

 private:
  std::shared_ptr<const CurveTable> table_;
};

// A resource that cannot be read, or settings that change nothing, found
// once a frame: the picture stays.
class Nothing final : public PreparedEffect {
 public:
  // A type of its own rather than a null pointer, so that callers can draw with it as usual and
  // changesNothing can still recognise it.
  void apply(WorkingImage&, const PixelRect&) const override {}
};

// Pixels a fused pass holds in straight colour at a time: 4 KiB, with the
// row's premultiplied pixels beside it in the core's first cache.
constexpr int kChunk = 256;

}  // namespace

std::shared_ptr<const PreparedEffect> exposure(const P& p) { return std::make_shared<Exposure>(f(p, "ev")); }
std::shared_ptr<const PreparedEffect> contrast(const P& p) { return std::make_shared<Contrast>(f(p, "amount")); }
std::shared_ptr<const PreparedEffect> saturation(const P& p) {
  return std::make_shared<Saturation>(f(p, "amount"));
}
std::shared_ptr<const PreparedEffect> temperature(const P& p) {
  return std::make_shared<Temperature>(p.value("temperature"), p.value("tint"));
}
// Gives null, not a Nothing, when the kernel is unavailable, so a caller must test the pointer
// before using it, as fuses() does.
std::shared_ptr<const PreparedEffect> vignette(const P& p) {
  if (!KernelRegistry::shared().isAvailable(Kernel::vignette)) return nullptr;
  return std::make_shared<Vignette>(p.value("amount"), p.value("midpoint"), p.value("roundness"), p.value("feather"));
}

std::shared_ptr<const PreparedEffect> lut(const P& p) {
  const std::string* path = p.string("path");
  // Tested before loading, so a missing path or an intensity of 0 never reaches the loader. The
  // negated comparison also catches NaN.
  if (!path || !(p.value("intensity") > 0)) return std::make_shared<Nothing>();
  std::shared_ptr<const LUTLoader::CubeLUT> table = LUTLoader::load(*path);
  if (!table || !LUTTetraKernel::applies(*table)) return std::make_shared<Nothing>();
  return std::make_shared<Lut>(std::move(table), p.value("intensity"));
}

std::shared_ptr<const PreparedEffect> curves(const P& p) {
  const std::string* text = p.string("curve");
  if (!text) return std::make_shared<Nothing>();
  const std::optional<GradeCurve> curve = GradeCurve::fromJson(*text);
  // The order matters: an unparsed curve ends the test before it is dereferenced.
  if (!curve || curve->isIdentity() || !KernelRegistry::shared().isAvailable(Kernel::gradeCurves))
    return std::make_shared<Nothing>();
  return std::make_shared<Curves>(GradeCurveKernel::Cache::luts(*curve));
}

std::shared_ptr<const PreparedEffect> hueCurves(const P& p) {
  const std::string* text = p.string("curves");
  if (!text) return std::make_shared<Nothing>();
  const std::optional<HueCurves> c = HueCurves::fromJson(*text);
  if (!c || c->isNeutral() || !KernelRegistry::shared().isAvailable(Kernel::hueCurves))
    return std::make_shared<Nothing>();
  return std::make_shared<HueCurvesPrepared>(HueCurveKernel::Cache::lut(*c));
}

// The look shares ownership of the table, so it may outlive the effect it was read from.
std::optional<LutLook> lutOf(const PreparedEffect& e) {
  const auto* lut = dynamic_cast<const Lut*>(&e);
  if (!lut) return std::nullopt;
  return LutLook{lut->table(), lut->intensity()};
}
// The pointer belongs to the effect and is valid only while that effect lives; hueCurvesOf works
// the same way.
const GradeCurveKernel::Tables* curvesOf(const PreparedEffect& e) {
  const auto* c = dynamic_cast<const Curves*>(&e);
  return c ? &c->tables() : nullptr;
}
const CurveTable* hueCurvesOf(const PreparedEffect& e) {
  const auto* c = dynamic_cast<const HueCurvesPrepared*>(&e);
  return c ? &c->table() : nullptr;
}
bool changesNothing(const PreparedEffect& e) { return dynamic_cast<const Nothing*>(&e) != nullptr; }

// Each entry of the run must have a prepared effect that maps straight colour, since neither is
// checked here. Rows are shared out between threads, and each call of the row function has its own
// chunk buffer.
void applyFused(WorkingImage& picture, std::span<const ResolvedEffect> run, const PixelRect& extent) {
  const int w = picture.width();
  parallelRows(picture.height(), [&](int y0, int y1) {
    Px s[kChunk];
    for (int y = y0; y < y1; ++y) {
      float* row = picture.row(y);
      for (int x0 = 0; x0 < w; x0 += kChunk) {
        // The last chunk takes what is left: a width of 600 gives chunks of 256, 256 and 88.
        const int n = std::min(kChunk, w - x0);
        float* p = row + 4 * int64_t{x0};
        for (int i = 0; i < n; ++i) s[i] = unpremultiplied(loadPx(p + 4 * i));
        // One effect covers the whole chunk before the next starts, so each sees its predecessor's
        // result. The picture is passed for its geometry; its pixels in this chunk still hold the
        // values from before the run.
        for (const ResolvedEffect& e : run) e.prepared->mapRow(s, n, x0, y, picture, extent);
        for (int i = 0; i < n; ++i, p += 4) {
          // The alpha tested is the stored one, not yet overwritten. Where it is not above 0 the
          // mapped value in s is dropped and the stored colour is adjusted in place.
          if (p[3] > 0) {
            storePx(p, premultiplied(s[i]));
          } else {
            // As the effects one after another treat it.
            for (const ResolvedEffect& e : run) e.prepared->mapTransparent(p);
          }
        }
      }
    }
  });
}

}  // namespace tremvalo::prepared
