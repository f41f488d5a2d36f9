#pragma once
// The player's picture on the canvas. Making the view makes the preview
// engine, registers it with the session and activates the current tab;
// destroying it tears the engine down and silences the player.
//
// Threading: the player calls the video output on its display thread; there
// the frame (planar YUV as export composes it where the sources allow,
// else rgba16) is turned into an 8-bit picture at the view's size (aspect
// kept, PreviewPictureMaker) and handed over under a lock, unless it is
// the picture already shown; the main thread only paints the newest
// picture. Where OpenGL is a hardware
// renderer (PreviewViewGL::available()) the frame itself is handed over
// and drawn by the GPU, which converts and scales it; a picture is then
// made on the CPU only when currentPicture() asks for one.
#include "core/platform/media/FrameReader.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

namespace tremvalo {

class EditorViewModel;
class PreviewVideoEngine;
class PreviewViewGL;

class PreviewView : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewView(EditorViewModel& editor, QWidget* parent = nullptr);
  ~PreviewView() override;

  const std::shared_ptr<PreviewVideoEngine>& engine() const { return engine_; }
  // The newest picture painted (null before the first frame).
  QImage currentPicture() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void followPlayState();
  void showNewestFrame();

  QPointer<EditorViewModel> editor_;
  std::shared_ptr<PreviewVideoEngine> engine_;
  std::shared_ptr<std::atomic<int64_t>> targetSize_ = std::make_shared<std::atomic<int64_t>>(0);
  // Set when the GPU draws the picture.
  PreviewViewGL* gl_ = nullptr;
  struct Shared {
    std::mutex mutex;
    QImage picture;
    VideoFrame frame;  // the newest frame, kept when the GPU draws it
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tremvalo
