#pragma once
// The "Moments" and "Spoken" sections of the media tab's search results:
// shots that match the query by what they show, and cached on-device
// transcript segments that hold every word of it. A click opens the
// item's preview at the moment; a drag carries "tremvalo-asset://<id>"
// with the moment's span ("#start-end", seconds with three decimals).
//
// Main thread; frame thumbnails are decoded on the thread pool.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "engine/transcription/TranscriptSearch.h"
#include "services/search/query/VisualSearch.h"

namespace tremvalo {

class EditorViewModel;

namespace MomentText {
// 7 s → "0:07", 750 s → "12:30", 3725 s → "1:02:05" (seconds rounded).
QString timecode(double seconds);
// A visual hit's drag text; an image item carries no span.
QString visualDrag(const SearchHit& hit, bool isImage);
QString spokenDrag(const TranscriptSearch::Hit& hit);
}  // namespace MomentText

class MomentResults : public QWidget {
  Q_OBJECT

 public:
  explicit MomentResults(EditorViewModel& session, QWidget* parent = nullptr);

  void setHits(std::vector<SearchHit> visual, std::vector<TranscriptSearch::Hit> spoken);
  const std::vector<SearchHit>& visualHits() const { return visual_; }
  const std::vector<TranscriptSearch::Hit>& spokenHits() const { return spoken_; }
  void toggleSection(const QString& title);
  bool isCollapsed(const QString& title) const { return collapsed_.count(title) > 0; }
  // Opens the item's preview at the time (active timeline's frames).
  void previewMoment(const std::string& assetID, double seconds);
  // Rectangles of the laid-out cards and rows, in order (moments first).
  std::vector<QRect> itemRects() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Entry {
    enum class Kind { header, moment, spoken } kind;
    int index = 0;  // into the hits; for a header, 0 moments / 1 spoken
    QRect rect;
  };
  std::vector<Entry> layoutFor(int width) const;
  const QImage* thumbnail(const std::string& assetID, double time);
  std::optional<size_t> entryAt(QPoint p) const;

  QPointer<EditorViewModel> session_;
  std::vector<SearchHit> visual_;
  std::vector<TranscriptSearch::Hit> spoken_;
  std::set<QString> collapsed_;
  std::vector<Entry> entries_;
  std::map<std::string, QImage> thumbnails_;  // "<id>@<time>"
  std::set<std::string> pending_;
  std::optional<QPoint> pressAt_;
  std::optional<size_t> pressed_;
};

}  // namespace tremvalo
