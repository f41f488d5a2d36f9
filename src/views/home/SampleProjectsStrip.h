#pragma once
// The collapsible row of demo projects. Nothing fills its list in this
// program, so it draws nothing (not even its header) and takes no space;
// given samples, it shows a card per demo that opens it with the editor
// tour, with a progress overlay while an opening runs and "Ще раз" after
// one failed. The expansion is remembered ("samplesSectionExpanded").
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "engine/project/SampleProjectService.h"
#include "views/home/HomeTile.h"

class QHBoxLayout;
class QToolButton;

namespace tremvalo {

struct SampleDownload {
  std::string slug;
  double progress = 0;
  bool failed = false;
  bool operator==(const SampleDownload&) const = default;
};

class SampleCard : public HomeTile {
  Q_OBJECT
 public:
  static constexpr int kWidth = 150;
  static constexpr int kHeight = 120;
  static constexpr int kDownloadBlur = 4;  // pixels, while an opening runs or failed
  explicit SampleCard(SampleProjectService::Summary sample, QWidget* parent = nullptr);

  const SampleProjectService::Summary& sample() const { return sample_; }
  void setDownload(std::optional<SampleDownload> download);

 protected:
  void paintCard(QPainter& painter, const QRectF& card) override;

 private:
  SampleProjectService::Summary sample_;
  std::optional<SampleDownload> download_;
};

class SampleProjectsStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kExpandedKey = "samplesSectionExpanded";

  explicit SampleProjectsStrip(QWidget* parent = nullptr);

  const std::vector<SampleProjectService::Summary>& samples() const { return samples_; }
  void setSamples(std::vector<SampleProjectService::Summary> samples);
  const std::optional<SampleDownload>& activeDownload() const { return activeDownload_; }
  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  // A card's action.
  void start(const SampleProjectService::Summary& sample);

 private:
  void rebuild();
  void setActiveDownload(std::optional<SampleDownload> download);

  std::vector<SampleProjectService::Summary> samples_;
  std::optional<SampleDownload> activeDownload_;
  bool expanded_ = true;
  QToolButton* header_;
  QWidget* row_;
  QHBoxLayout* rowLayout_;
  std::vector<SampleCard*> cards_;
};

}  // namespace tremvalo
