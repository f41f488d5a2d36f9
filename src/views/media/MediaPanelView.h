#pragma once
// The editor window's left panel: a 38-pixel rail of six tabs and the
// selected tab's view beside it. Only the selected tab's view exists, so a
// tab's own state starts afresh each time it is shown. The session brings
// the media or the queue tab forward by bumping its counters. A switch
// cross-fades the tab content and the rail's selection over 0.2 s, ease in
// and out; the previous tab is gone at once and only its picture fades.
// Main thread.
#include <array>
#include <optional>

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;

namespace tremvalo {

class EditorViewModel;
class HoverHighlight;
class PresenceAnimation;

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
  // True while a switch fades the previous tab's picture out over the new tab.
  bool isSwitching() const;
  // How far the current switch has come, 0 to 1; 1 when none runs.
  qreal switchProgress() const;
  // How far a rail button is drawn as selected, 0 to 1.
  qreal railSelection(PanelTab tab) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  class OutgoingTab;
  void showTab();
  QRect contentRect() const;
  // What the content area shows now, a switch part-way included.
  QPixmap contentPicture();
  void crossFade(QPixmap leaving);
  void showFade(qreal progress);
  void endFade();
  EditorViewModel* session_;
  PanelTab panelTab_ = PanelTab::media;
  std::optional<PanelTab> hoveredTab_;
  QWidget* rail_ = nullptr;
  QWidget* edge_ = nullptr;
  std::array<QAbstractButton*, 6> buttons_{};
  QHBoxLayout* row_ = nullptr;
  QPointer<QWidget> tabView_;
  OutgoingTab* outgoing_ = nullptr;
  QPointer<PresenceAnimation> fade_;
  QPointer<QLabel> hoverLabel_;
};

}  // namespace tremvalo
