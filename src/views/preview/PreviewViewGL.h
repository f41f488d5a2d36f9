#pragma once
// The viewer's picture drawn by OpenGL: the presented frame's planes go up
// as textures as they are (8-bit samples in 8-bit textures, 10-bit ones
// exact in 16-bit textures) and a shader turns them into RGB with the
// frame's matrix and range while the quad is drawn at the size it is
// shown, so no CPU conversion or scaling runs at all. Packed frames
// (rgba8, rgba16) go up as RGBA textures.
//
// Used only where OpenGL is a hardware renderer (available()): a software
// rasteriser (Mesa's llvmpipe, softpipe, swrast) converts and scales on the
// CPU slower than PreviewPictureMaker does, and then the view paints that.
//
// Threading: main thread only. show() keeps the frame (an immutable value)
// until the next one; paintGL() uploads it once.
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <array>
#include <memory>

#include "core/platform/media/FrameReader.h"

namespace tremvalo {

class PreviewViewGL : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT

 public:
  explicit PreviewViewGL(QWidget* parent = nullptr);
  ~PreviewViewGL() override;

  // Whether the viewer draws with OpenGL here: a context can be made and
  // its renderer is not a software one. TREMVALO_VIEWER_GL=1 takes any
  // working context (a software one too), 0 never. Probed once, on the
  // main thread, after the application exists.
  static bool available();

  // The frame to draw from now on; a frame without a picture draws the
  // background alone.
  void show(VideoFrame frame);
  // The background around (and instead of) the picture.
  void setBackground(const QColor& color) { background_ = color; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  bool upload();
  void release();

  VideoFrame frame_;
  bool uploaded_ = false;
  QColor background_ = Qt::black;
  std::unique_ptr<QOpenGLShaderProgram> planar_;
  std::unique_ptr<QOpenGLShaderProgram> packed_;
  std::array<GLuint, 3> textures_{};
  bool ready_ = false;
};

}  // namespace tremvalo
