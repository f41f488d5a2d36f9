#include "views/preview/PreviewViewGL.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <cmath>

#include "views/preview/PreviewYuvMatrix.h"

namespace tremvalo {

namespace {

const char* kVertex = R"(
attribute vec2 position;
attribute vec2 coord;
varying vec2 v;
void main() {
  v = coord;
  gl_Position = vec4(position, 0.0, 1.0);
})";

const char* kPlanar = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 v;
uniform sampler2D py;
uniform sampler2D pu;
uniform sampler2D pv;
uniform mat3 m;
uniform vec3 o;
void main() {
  vec3 c = vec3(texture2D(py, v).r, texture2D(pu, v).r, texture2D(pv, v).r);
  gl_FragColor = vec4(clamp(m * c + o, 0.0, 1.0), 1.0);
})";

const char* kPacked = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 v;
uniform sampler2D p;
void main() {
  gl_FragColor = vec4(texture2D(p, v).rgb, 1.0);
})";

// RGB = m · (Y, Cb, Cr as the textures read them, 0…1 of the texture's
// own range) + o, for a layout whose samples sit in textures of
// `storageBits` (8 or 16).
void shaderMatrix(const YuvLayout& l, int storageBits, QMatrix3x3& m, QVector3D& o) {
  const YuvToRgb t = yuvToRgb(l);
  const double top = std::ldexp(1.0, storageBits) - 1;  // a texture sample of 1.0 in codes
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m(r, c) = float(t.m[r][c] * top);
    o[r] = float(t.offset[r]);
  }
}

}  // namespace

PreviewViewGL::PreviewViewGL(QWidget* parent) : QOpenGLWidget(parent) {
  setObjectName(QStringLiteral("PreviewViewGL"));
  // Input and the overlays belong to the view and the canvas under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

PreviewViewGL::~PreviewViewGL() {
  if (!ready_) return;
  makeCurrent();
  release();
  doneCurrent();
}

bool PreviewViewGL::available() {
  static const bool yes = [] {
    const QByteArray force = qgetenv("TREMVALO_VIEWER_GL");
    if (force == "0") return false;
    QOpenGLContext context;
    if (!context.create() || context.isOpenGLES()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    const QString renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
    // Red-only 8- and 16-bit textures.
    const bool rg = context.format().majorVersion() >= 3 || context.hasExtension("GL_ARB_texture_rg");
    context.doneCurrent();
    if (!rg) return false;
    if (force == "1") return true;
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software"})
      if (renderer.contains(QLatin1String(software), Qt::CaseInsensitive)) return false;
    return !renderer.isEmpty();
  }();
  return yes;
}

void PreviewViewGL::show(VideoFrame frame) {
  frame_ = std::move(frame);
  uploaded_ = false;
  update();
}

void PreviewViewGL::initializeGL() {
  initializeOpenGLFunctions();
  auto make = [](const char* fragment) {
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment))
      return std::unique_ptr<QOpenGLShaderProgram>();
    program->bindAttributeLocation("position", 0);
    program->bindAttributeLocation("coord", 1);
    if (!program->link()) return std::unique_ptr<QOpenGLShaderProgram>();
    return program;
  };
  planar_ = make(kPlanar);
  packed_ = make(kPacked);
  glGenTextures(3, textures_.data());
  for (GLuint t : textures_) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  ready_ = planar_ && packed_;
  uploaded_ = false;
  // The context goes with the window when the widget moves to another.
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
    makeCurrent();
    release();
    doneCurrent();
  });
}

void PreviewViewGL::release() {
  if (!ready_) return;
  glDeleteTextures(3, textures_.data());
  textures_ = {};
  planar_.reset();
  packed_.reset();
  ready_ = false;
}

bool PreviewViewGL::upload() {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (frame_.isPlanar()) {
    const YuvLayout& l = *frame_.yuv;
    if (l.hasAlpha || l.bitDepth > 16) return false;
    const int bytes = l.bitDepth > 8 ? 2 : 1;
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? frame_.width : (frame_.width + (1 << l.chromaShiftX) - 1) >> l.chromaShiftX;
      const int h = p == 0 ? frame_.height : (frame_.height + (1 << l.chromaShiftY) - 1) >> l.chromaShiftY;
      glActiveTexture(GL_TEXTURE0 + p);
      glBindTexture(GL_TEXTURE_2D, textures_[p]);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(frame_.planeStrides[p] / bytes));
      glTexImage2D(GL_TEXTURE_2D, 0, bytes == 2 ? GL_R16 : GL_R8, w, h, 0, GL_RED,
                   bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, frame_.planes[p]);
    }
  } else {
    const bool wide = frame_.format == PixelFormat::rgba16;
    if (!wide && frame_.format != PixelFormat::rgba8) return false;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures_[0]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(frame_.stride / (wide ? 8 : 4)));
    glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_RGBA16 : GL_RGBA8, frame_.width, frame_.height, 0, GL_RGBA,
                 wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, frame_.pixels.get());
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return true;
}

void PreviewViewGL::paintGL() {
  glClearColor(background_.redF(), background_.greenF(), background_.blueF(), 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!ready_ || !frame_.hasPicture() || frame_.width <= 0 || frame_.height <= 0) return;
  if (!uploaded_) {
    if (!upload()) return;
    uploaded_ = true;
  }
  // The picture fitted into the widget, aspect kept, centred.
  QSizeF size(frame_.width, frame_.height);
  size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
  const float sx = float(size.width() / width()), sy = float(size.height() / height());
  const GLfloat position[] = {-sx, -sy, sx, -sy, -sx, sy, sx, sy};
  const GLfloat coord[] = {0, 1, 1, 1, 0, 0, 1, 0};
  QOpenGLShaderProgram& program = frame_.isPlanar() ? *planar_ : *packed_;
  program.bind();
  if (frame_.isPlanar()) {
    QMatrix3x3 m;
    QVector3D o;
    shaderMatrix(*frame_.yuv, frame_.yuv->bitDepth > 8 ? 16 : 8, m, o);
    program.setUniformValue("py", 0);
    program.setUniformValue("pu", 1);
    program.setUniformValue("pv", 2);
    program.setUniformValue("m", m);
    program.setUniformValue("o", o);
  } else {
    program.setUniformValue("p", 0);
  }
  for (int p = 0; p < 3; ++p) {
    glActiveTexture(GL_TEXTURE0 + p);
    glBindTexture(GL_TEXTURE_2D, textures_[p]);
  }
  program.enableAttributeArray(0);
  program.enableAttributeArray(1);
  program.setAttributeArray(0, GL_FLOAT, position, 2);
  program.setAttributeArray(1, GL_FLOAT, coord, 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  program.disableAttributeArray(0);
  program.disableAttributeArray(1);
  program.release();
}

}  // namespace tremvalo
