#pragma once
// How to connect outside agent clients to the local MCP server: its
// address and a recipe per client, all built around the port the server
// last bound in this run, read when the page is built.
//
// Main thread.
#include <optional>

#include <QAbstractButton>
#include <QString>
#include <QUrl>
#include <QWidget>

namespace tremvalo {

class SymbolLabel;

namespace mcpGuide {
// "http://127.0.0.1:<port>/mcp".
QString endpoint(uint16_t port);
QString cursorConfig(const QString& endpoint);
QString claudeDesktopConfig(const QString& endpoint);
QString claudeCodeCommand(const QString& endpoint);
QString codexCommand(const QString& endpoint);
// The one-click install link of the Cursor client; none when it cannot be formed.
std::optional<QUrl> cursorDeepLink(const QString& endpoint);
}  // namespace mcpGuide

// A small button that copies its text and shows a check mark for 1.4 s.
class CopyButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CopyButton(const QString& value, QWidget* parent = nullptr);
  bool copied() const { return copied_; }
  const QString& value() const { return value_; }
  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void copy();

  QString value_;
  bool copied_ = false;
};

// A collapsed "manual setup" section with a text and a code block.
class ManualFallback : public QWidget {
  Q_OBJECT

 public:
  ManualFallback(const QString& intro, const QString& code, QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  void toggle();

 private:
  bool expanded_ = false;
  QWidget* body_;
  SymbolLabel* chevron_;
};

class MCPInstructionsPane : public QWidget {
  Q_OBJECT

 public:
  explicit MCPInstructionsPane(QWidget* parent = nullptr);
  const QString& endpoint() const { return endpoint_; }
  // The texts of every code block and the address box, top to bottom.
  QStringList shownCode() const;
  void installInCursor();
  void openClaudeDesktopBundle();

 private:
  QString endpoint_;
};

}  // namespace tremvalo
