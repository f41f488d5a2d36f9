#pragma once
// The editor window's left panel: a 38-pixel rail of six tabs and the
// selected tab's view beside it. Only the selected tab's view exists, so a
// tab's own state starts afresh each time it is shown. The session brings
// the media or the queue tab forward by bumping its counters. Main thread.
#include <array>
#include <optional>

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
#include <QLabel>

namespace tremvalo {

class EditorViewModel;
class HoverHighlight;

class MediaPanelView : public QWidget {
  Q_OBJECT

 public:
  enum class PanelTab { media, captions, audio, queue, reels, templates };
  static constexpr std::array<PanelTab, 6> kAllTabs = {PanelTab::media, PanelTab::captions, PanelTab::audio,
                                                      PanelTab::queue, PanelTab::reels,    PanelTab::templates};
  static QString name(PanelTab tab);
  static QString symbol(PanelTab tab);

  explicit MediaPanelView(EditorViewModel& session, QWidget* parent = nullptr);

  PanelTab panelTab() const { return panelTab_; }
  void setPanelTab(PanelTab tab);
  const std::optional<PanelTab>& hoveredTab() const { return hoveredTab_; }
  // Pointer entering and leaving a rail button; a late leave of a button
  // no longer hovered changes nothing.
  void hoverEntered(PanelTab tab);
  void hoverLeft(PanelTab tab);
  QAbstractButton* railButton(PanelTab tab) const;
  // The label beside a hovered button; null while nothing is hovered.
  QLabel* hoverLabel() const { return hoverLabel_; }
  QWidget* tabView() const { return tabView_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void showTab();
  EditorViewModel* session_;
  PanelTab panelTab_ = PanelTab::media;
  std::optional<PanelTab> hoveredTab_;
  QWidget* rail_ = nullptr;
  QWidget* edge_ = nullptr;
  std::array<QAbstractButton*, 6> buttons_{};
  QHBoxLayout* row_ = nullptr;
  QPointer<QWidget> tabView_;
  QPointer<QLabel> hoverLabel_;
};

}  // namespace tremvalo
