#pragma once
// The preview panel of the editor window: the tab bar with its history and
// overflow menu, the canvas (the player's picture with the state panels
// and the editing overlay stacked on it, zoomed and panned), and the
// bottom bars (scrub bar and transport row, or the image settings bar).
// Everything it shows is derived from the session on each change.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "views/preview/OutputLoudnessControl.h"
#include "views/preview/PreviewScrubBar.h"
#include "views/preview/PreviewTimecodeText.h"

namespace tremvalo {

class EditorViewModel;
class PreviewView;
class TabStrip;
class TransformOverlayView;
class CropOverlayView;
class BlurRegionOverlayView;

class PreviewContainerView : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewContainerView(EditorViewModel& editor, QWidget* parent = nullptr);
  ~PreviewContainerView() override;

  PreviewView* previewView() const { return previewView_; }
  QWidget* canvas() const { return canvas_; }
  TransformOverlayView* transformOverlay() const { return transformOverlay_; }
  CropOverlayView* cropOverlay() const { return cropOverlay_; }
  BlurRegionOverlayView* blurOverlay() const { return blurOverlay_; }
  QToolButton* blurRegionsButton() const { return blurRegionsButton_; }
  QToolButton* captureFrameButton() const { return captureFrameButton_; }
  QWidget* reportButton() const { return reportButton_; }
  QToolButton* playButton() const { return playButton_; }
  QToolButton* zoomButton() const { return zoomButton_; }
  OutputLoudnessControl* loudnessControl() const { return loudness_; }
  PreviewTimecodeText* timecode() const { return timecode_; }
  PreviewScrubBar* scrubBar() const { return scrubBar_; }
  // The failed-generation panel and its retry of the result's download.
  QWidget* failedPanel() const { return failedPanel_; }
  QWidget* retryDownloadButton() const { return retryDownloadButton_; }
  // The generating panel and its blurred reference picture (null without).
  QWidget* generatingPanel() const { return generatingPanel_; }
  QImage generatingBackdrop() const;
  // The offline panel (visible when media is offline) and its title.
  QWidget* offlinePanel() const { return offlinePanel_; }
  QString offlineTitle() const;
  // Wide enough for the transport row to keep the whole timecode, play
  // with the frame steps and the compact loudness control.
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeCanvasRegion();
  QWidget* makeBottomBars();
  void refreshTabs();
  // Raises the canvas's layers into their order, when they are not in it.
  void stackLayers();
  void scheduleTabsRefresh();
  void refreshLayers();
  void refreshTransport();
  // Lets the transport row's items give way when it is short.
  void fitTransportRow();
  // Shows the one editing overlay the editing mode asks for.
  void refreshOverlays();
  void toggleBlurEditing();
  void layoutCanvas();
  void relinkFile(const std::string& assetId);
  void relinkFolder();
  // Follows the items' own changes (status, pending download, pictures).
  void watchAssets();
  void followReferencePictures(bool generatingItem);

  QPointer<EditorViewModel> editor_;
  TabStrip* tabs_ = nullptr;
  // What the tabs show (id, title, active, kind each), to rebuild them
  // only when it changes.
  std::vector<std::string> tabsShown_;
  bool tabsRefreshPending_ = false;
  QToolButton* backButton_ = nullptr;
  QToolButton* forwardButton_ = nullptr;
  QToolButton* overflowButton_ = nullptr;
  QWidget* region_ = nullptr;
  QWidget* canvas_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  PreviewView* previewView_ = nullptr;
  QLabel* imageLayer_ = nullptr;
  QWidget* failedPanel_ = nullptr;
  QLabel* failedMessage_ = nullptr;
  QWidget* retryDownloadButton_ = nullptr;
  std::vector<QMetaObject::Connection> assetConnections_;
  bool layersRefreshPending_ = false;
  QWidget* generatingPanel_ = nullptr;
  QWidget* generatingHost_ = nullptr;
  QString generatingLabel_;
  QWidget* offlinePanel_ = nullptr;
  QLabel* offlineTitle_ = nullptr;
  QLabel* offlineText_ = nullptr;
  QLabel* offlinePath_ = nullptr;
  QWidget* relinkButton_ = nullptr;
  QWidget* relinkFolderButton_ = nullptr;
  QWidget* reportButton_ = nullptr;
  std::optional<std::string> offlineAssetId_;
  TransformOverlayView* transformOverlay_ = nullptr;
  CropOverlayView* cropOverlay_ = nullptr;
  BlurRegionOverlayView* blurOverlay_ = nullptr;
  QWidget* border_ = nullptr;
  std::optional<bool> borderShown_;  // whether it draws (the canvas zoomed out)
  QWidget* scrubRow_ = nullptr;
  QWidget* transportRow_ = nullptr;
  QWidget* imageBar_ = nullptr;
  QToolButton* transportButtons_[5] = {};
  struct TransportWanted {
    bool bake = false, loudness = false, blur = false, capture = false;
  } transportWanted_;
  PreviewScrubBar* scrubBar_ = nullptr;
  PreviewTimecodeText* timecode_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* zoomButton_ = nullptr;
  QToolButton* blurRegionsButton_ = nullptr;
  std::optional<bool> blurIconActive_;  // the colour its icon was last given
  QToolButton* captureFrameButton_ = nullptr;
  QToolButton* imageZoomButton_ = nullptr;
  QLabel* bakeIndicator_ = nullptr;
  OutputLoudnessControl* loudness_ = nullptr;
  // Image tabs: the picture read once per file and size-mtime tag.
  struct CachedPicture;
  std::shared_ptr<CachedPicture> picture_;
  // The generating panel's backdrop: the sources it was read from.
  struct Backdrop;
  std::shared_ptr<Backdrop> backdrop_;
};

}  // namespace tremvalo
