#pragma once
// The media tab's one-line status of visual search in its action row:
// the model's download, preparation and the library's indexing, with the
// one button that moves it on (the first download, a retry), or a note
// that this build has no model to offer. Empty, and
// taking no room, when there is nothing to report. Main thread.
#include <optional>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace tremvalo {

class EditorViewModel;

struct SearchIndexStatusContent {
  enum class Kind { none, indicator, button, note } kind = Kind::none;
  QString label;
  QString tooltip;
  QString symbol;                   // of a button
  std::optional<double> progress;   // an indicator's ring; none: a spinner
  bool operator==(const SearchIndexStatusContent&) const = default;
};

struct SearchIndexStatusInput {
  int state = 0;  // VisualModelLoader::State
  double downloadProgress = 0;
  bool enabled = true;
  int64_t batchCompleted = 0;
  int64_t batchTotal = 0;
  double indexingProgress = 0;
  bool hasIndexableAssets = false;
  bool downloadOffered = true;  // VisualModelLoader::downloadOffered()
};

SearchIndexStatusContent searchIndexStatusOf(const SearchIndexStatusInput& input);

class SearchIndexStatusView : public QWidget {
  Q_OBJECT

 public:
  explicit SearchIndexStatusView(EditorViewModel& session, QWidget* parent = nullptr);
  const SearchIndexStatusContent& content() const { return content_; }
  QToolButton* button() const { return button_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  QPointer<EditorViewModel> session_;
  SearchIndexStatusContent content_;
  QToolButton* button_ = nullptr;
  int spinnerPhase_ = 0;
  QTimer* spinner_ = nullptr;
};

}  // namespace tremvalo
