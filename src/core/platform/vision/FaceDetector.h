#pragma once
// Frontal faces in a picture, found by OpenCV's Haar cascade (opencv-data's
// haarcascade_frontalface_default.xml). Boxes are fractions of the picture
// with their origin at the bottom left, as face boxes are handed to the
// tools that frame shots.
//
// Threading: detect() may run on any thread, on several at once (each call
// borrows a classifier no other call uses); it blocks for the detection.
#include <vector>

#include <QImage>

namespace tremvalo::FaceDetector {

struct Box {
  double x = 0;  // left edge
  double y = 0;  // bottom edge, from the picture's bottom
  double w = 0;
  double h = 0;
  bool operator==(const Box&) const = default;
};

// Empty when the cascade is missing or finds nothing. With maxSide, a
// larger picture is searched in a grey copy reduced (by area) to fit it:
// the boxes stay fractions of the picture.
std::vector<Box> detect(const QImage& picture, int maxSide = 0);

}  // namespace tremvalo::FaceDetector
