#pragma once
// Faces with the turn of the head: dlib's HOG face detector (which also
// finds faces turned well aside), its 68-point shape predictor
// (libdlib-data's shape_predictor_68_face_landmarks.dat) and a pose fitted
// to six landmarks by cv::solvePnP against a generic head.
//
// Yaw and pitch are radians: yaw 0 faces the camera and grows as the face
// turns toward the picture's right edge; pitch 0 is level and negative
// looks down. Boxes are fractions of the picture, origin top left.
//
// Threading: faces() is reentrant (each call has its own detector; the
// shape model is loaded once and only read) and may run on any thread; it
// blocks for the detection.
#include <optional>
#include <vector>

#include <QImage>

namespace tremvalo::HeadPose {

struct Face {
  double x = 0, y = 0, w = 0, h = 0;  // top-left origin
  std::optional<double> yaw;          // none when no pose could be fitted
  std::optional<double> pitch;
};

// Empty when nothing is found; faces without a pose when the shape model
// is missing.
std::vector<Face> faces(const QImage& picture);

}  // namespace tremvalo::HeadPose
