#pragma once
// The player's picture on the canvas. Making the view makes the preview
// engine, registers it with the session and activates the current tab;
// destroying it tears the engine down and silences the player.
//
// Threading: the player calls the video output on its video thread; there
// the frame (planar YUV as export composes it where the sources allow,
// else rgba16) is turned into an 8-bit picture at the view's size (aspect
// kept, PreviewPictureMaker) and handed over under a lock; the main
// thread only paints the newest picture.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

namespace tremvalo {

class EditorViewModel;
class PreviewVideoEngine;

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

  QPointer<EditorViewModel> editor_;
  std::shared_ptr<PreviewVideoEngine> engine_;
  std::shared_ptr<std::atomic<int64_t>> targetSize_ = std::make_shared<std::atomic<int64_t>>(0);
  struct Shared {
    std::mutex mutex;
    QImage picture;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tremvalo
