#pragma once
#include <QImage>
#include <QWidget>

#include <optional>
#include <string>

namespace tremvalo::agent::panel {

// One image of a tool result: "(image payload)" until the Base64 payload
// decoded (off the main thread) into an image; at most 50 high.
class ToolResultImageView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxHeight = 50;
  explicit ToolResultImageView(std::string base64, QWidget* parent = nullptr);
  bool hasImage() const { return image_.has_value(); }
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override;
 signals:
  void decoded();

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void startDecode();
  std::string base64_;
  std::optional<QImage> image_;
  bool started_ = false;
};

}  // namespace tremvalo::agent::panel
