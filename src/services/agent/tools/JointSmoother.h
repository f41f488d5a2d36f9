#pragma once
// The pure decisions of joint smoothing: which jump cuts get an eye-line
// punch-in, and the zoomed transform that keeps the eye line in place.
//   joint 1: same framing -> punch in ×1.08
//   joint 2: same framing -> release (back to the base transform)
//   joint 3: a shot change -> none, and the next match punches in again
#include <optional>
#include <utility>
#include <vector>

#include "core/models/Transform.h"

namespace tremvalo {

// A rectangle in picture fractions, origin at the top left.
struct NormRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const NormRect&) const = default;
};

namespace JointSmoother {

enum class PunchAction { punchIn, release, none };

inline constexpr double kPunchScale = 1.08;

// One action per (left face, right face) pair, in order.
std::vector<PunchAction> punchDecisions(const std::vector<std::pair<std::optional<NormRect>, std::optional<NormRect>>>& joints);

// The eye point of a face: (x + 0.5 w, y + 0.4 h).
std::pair<double, double> eyePoint(const NormRect& face);

// The right clip zoomed by kPunchScale about its eye, then nudged (at most
// 0.06 of the canvas per axis) toward the left clip's eye; base is the
// left clip's transform. Rotation kept, flips cleared.
Transform punchIn(const Transform& base, const Transform& right, std::pair<double, double> leftEye,
                  std::pair<double, double> rightEye);

}  // namespace JointSmoother

}  // namespace tremvalo
