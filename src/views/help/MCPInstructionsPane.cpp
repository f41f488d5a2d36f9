/*
 * Shows how to connect an outside client to the program's MCP server. The address comes from the
 * active port when the pane is constructed and is kept in endpoint_; an open pane keeps that
 * address, and HelpView makes a new pane when the tab is selected again. The mcpGuide functions
 * turn the address into JSON, shell commands or a link, and the constructor puts the texts into
 * code blocks with copy buttons. The install buttons open a link or a bundled file, with the JSON
 * as a folded manual alternative.
 */
#include "views/help/MCPInstructionsPane.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/platform/base/BundledResources.h"
#include "core/platform/base/QtFileName.h"
#include "services/app/AppServices.h"
#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/RoundedPanel.h"
#include "views/ui/SettingsKit.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace mcpGuide {

// The host is the loopback address, so a client has to run on this machine.
QString endpoint(uint16_t port) { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port); }

// Both configurations are laid out by hand: the address goes in as it
// stands, its slashes unescaped.
QString cursorConfig(const QString& e) {
  // Nothing is escaped here, so the address must hold no quote or backslash; those from endpoint()
  // hold neither.
  return QStringLiteral("{\n"
                        "  \"mcpServers\": {\n"
                        "    \"tremvalo-studio\": {\n"
                        "      \"type\": \"http\",\n"
                        "      \"url\": \"%1\"\n"
                        "    }\n"
                        "  }\n"
                        "}")
      .arg(e);
}

// The entry names a command to run, not an address: npx starts mcp-remote with the address as an
// argument, and -y answers the install prompt of npx. The address is plain http, hence
// --allow-http.
QString claudeDesktopConfig(const QString& e) {
  return QStringLiteral("{\n"
                        "  \"mcpServers\": {\n"
                        "    \"tremvalo-studio\": {\n"
                        "      \"command\": \"npx\",\n"
                        "      \"args\": [\n"
                        "        \"-y\",\n"
                        "        \"mcp-remote\",\n"
                        "        \"%1\",\n"
                        "        \"--allow-http\",\n"
                        "        \"--transport\",\n"
                        "        \"http-only\"\n"
                        "      ]\n"
                        "    }\n"
                        "  }\n"
                        "}")
      .arg(e);
}

// The address goes in unquoted, which works as long as it has no spaces or special shell
// characters; endpoint() yields none.
QString claudeCodeCommand(const QString& e) { return QStringLiteral("claude mcp add --transport http tremvalo-studio ") + e; }

QString codexCommand(const QString& e) { return QStringLiteral("codex mcp add tremvalo-studio --url ") + e; }

std::optional<QUrl> cursorDeepLink(const QString& e) {
  // Compact, keys sorted ("type" before "url"), slashes escaped.
  QString escaped = e;
  // Backslashes go first, since the later steps add their own: /mcp becomes \/mcp, but with the
  // backslash step last it would turn into \\/mcp and decode with a stray backslash.
  escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
  escaped.replace(QLatin1Char('/'), QStringLiteral("\\/"));
  const QByteArray json = QStringLiteral("{\"type\":\"http\",\"url\":\"%1\"}").arg(escaped).toUtf8();
  const QByteArray base64 = json.toBase64();
  // Every Base64 character is allowed in a query, so the text goes unchanged.
  const QUrl link(QStringLiteral("cursor://anysphere.cursor-deeplink/mcp/install?name=tremvalo-studio&config=") +
                      QString::fromLatin1(base64),
                  QUrl::StrictMode);
  // Strict parsing rejects a malformed link instead of repairing it, so the caller gets nullopt
  // and opens nothing.
  if (!link.isValid()) return std::nullopt;
  return link;
}

}  // namespace mcpGuide

namespace {

constexpr int kCopiedMs = 1400;

QFont monoFont(int size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(size);
  return font;
}

// The outlined box behind the address and the code blocks.
RoundedPanel* codeBox() { return new RoundedPanel(QColor(255, 255, 255, 10), AppTheme::Border::subtle(), 6); }

// The copy button is given the content itself, not what the label shows, so line wrapping on
// screen does not reach the clipboard.
QWidget* codeBlock(const QString& content) {
  auto* box = codeBox();
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(8);
  QLabel* text = settingsText(content, 11, AppTheme::Text::primary(), true);
  text->setFont(monoFont(11));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // shownCode() finds its labels by this name.
  text->setObjectName(QStringLiteral("code"));
  row->addWidget(text, 1, Qt::AlignTop);
  row->addWidget(new CopyButton(content), 0, Qt::AlignTop);
  return box;
}

QLabel* heading(const QString& title, bool prominent) {
  QLabel* label = settingsText(title.toUpper(), 10, prominent ? AppTheme::Text::primary() : AppTheme::Text::tertiary(),
                               false, AppTheme::FontWeight::semibold);
  // Starts from the label's own font, so the size and weight set by settingsText() survive and
  // only the spacing changes.
  QFont font = label->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
  label->setFont(font);
  return label;
}

// The accent-washed install button.
class InstallButton : public QAbstractButton {
 public:
  explicit InstallButton(const QString& label) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
  }
  // Adds up what paintEvent() draws: 12 of padding, an icon of 13, a gap of 6, the text and 12 of
  // padding, so a text 70 wide gives 113. The font and these numbers must match those in
  // paintEvent(), or the label is cut off or sits unevenly.
  QSize sizeHint() const override {
    const QFontMetrics metrics(AppTheme::systemFont(12, AppTheme::FontWeight::medium));
    return {12 + 13 + 6 + metrics.horizontalAdvance(text()) + 12, 8 + std::max(13, metrics.height()) + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = AppTheme::Accent::primary();
    fill.setAlphaF(0.15);
    QColor line = AppTheme::Accent::primary();
    line.setAlphaF(0.35);
    p.setPen(QPen(line, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    symbols::paint(p, QStringLiteral("arrow.down.circle"), QRectF(12, (height() - 13) / 2.0, 13, 13),
                   AppTheme::Text::primary(), 11, AppTheme::FontWeight::semibold);
    p.setFont(AppTheme::systemFont(12, AppTheme::FontWeight::medium));
    p.setPen(AppTheme::Text::primary());
    p.drawText(QRectF(12 + 13 + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

// Wrapping texts take the section's width; buttons go in a row of their own.
QWidget* section(std::initializer_list<QWidget*> items, int spacing) { return settingsColumn(items, spacing); }

}  // namespace

CopyButton::CopyButton(const QString& value, QWidget* parent) : QAbstractButton(parent), value_(value) {
  setFixedSize(26, 26);
  setToolTip(QStringLiteral("Copy"));
  setCursor(Qt::PointingHandCursor);
  hoverHighlight(this, 6, false);
  connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
}

// copied_ drives the icon and colour in paintEvent(), so each change of it is followed by
// update(). The timer has this button as its context, so its lambda does not run on a deleted
// button when the page is rebuilt within the 1400 ms.
void CopyButton::copy() {
  QGuiApplication::clipboard()->setText(value_);
  copied_ = true;
  setToolTip(QStringLiteral("Copied"));
  update();
  // Every click schedules its own clearing and none cancels another, so
  // the first one to run clears the mark.
  QTimer::singleShot(kCopiedMs, this, [this] {
    copied_ = false;
    setToolTip(QStringLiteral("Copy"));
    update();
  });
}

void CopyButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  symbols::paint(p, copied() ? symbols::checkmark : QStringLiteral("doc.on.doc"), rect(),
                 copied() ? AppTheme::Text::primary() : AppTheme::Text::secondary(), 11, AppTheme::FontWeight::medium);
}

// The body is built at once and only hidden, so toggle() just has to show it, and shownCode()
// finds its text while it is folded. The right-pointing chevron and the hidden body together are
// the folded state.
ManualFallback::ManualFallback(const QString& intro, const QString& code, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 0);
  column->setSpacing(8);
  auto* toggleButton = new QPushButton;
  toggleButton->setFlat(true);
  toggleButton->setCursor(Qt::PointingHandCursor);
  auto* label = new QHBoxLayout(toggleButton);
  label->setContentsMargins(0, 0, 0, 0);
  label->setSpacing(6);
  chevron_ = new SymbolLabel(QStringLiteral("chevron.right"), 9, AppTheme::Text::tertiary(), AppTheme::FontWeight::semibold);
  label->addWidget(chevron_);
  label->addWidget(settingsText(QStringLiteral("Ручне налаштування"), 11, AppTheme::Text::tertiary(), false,
                                AppTheme::FontWeight::medium));
  label->addStretch(1);
  // QPushButton works out its size from its own text and icon, not from the layout inside it, so
  // the height the row needs is set by hand.
  toggleButton->setMinimumHeight(18);
  toggleButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  connect(toggleButton, &QPushButton::clicked, this, &ManualFallback::toggle);
  column->addWidget(toggleButton);
  body_ = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(6);
  bodyLayout->addWidget(settingsText(intro, 11, AppTheme::Text::tertiary(), true));
  bodyLayout->addWidget(codeBlock(code));
  body_->hide();
  column->addWidget(body_);
}

// The chevron and the body both follow expanded_, so they change together.
void ManualFallback::toggle() {
  expanded_ = !expanded_;
  chevron_->setName(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
  body_->setVisible(expanded_);
}

MCPInstructionsPane::MCPInstructionsPane(QWidget* parent)
    : QWidget(parent), endpoint_(mcpGuide::endpoint(MCPService::activePort())) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(24);

  column->addWidget(section(
      {heading(QStringLiteral("Overview"), false),
       settingsText(QStringLiteral("Tremvalo Studio exposes your open project as an MCP server. Connect any MCP clients "
                                   "to let it be your AI assistant."),
                    12, AppTheme::Text::secondary(), true)},
      6));

  auto* address = new QWidget;
  auto* addressRow = new QHBoxLayout(address);
  addressRow->setContentsMargins(0, 0, 0, 0);
  addressRow->setSpacing(8);
  auto* addressBox = codeBox();
  auto* addressLayout = new QHBoxLayout(addressBox);
  addressLayout->setContentsMargins(12, 8, 12, 8);
  QLabel* endpointLabel = settingsText(endpoint_, 12, AppTheme::Text::primary());
  endpointLabel->setFont(monoFont(12));
  endpointLabel->setObjectName(QStringLiteral("code"));
  addressLayout->addWidget(endpointLabel);
  // The box gets no stretch and the row ends with one, so the copy button sits right next to the
  // address.
  addressRow->addWidget(addressBox);
  addressRow->addWidget(new CopyButton(endpoint_));
  addressRow->addStretch(1);
  column->addWidget(section({heading(QStringLiteral("Server URL"), false), address}, 8));

  auto* cursor = new InstallButton(QStringLiteral("Install in Cursor"));
  connect(cursor, &QAbstractButton::clicked, this, &MCPInstructionsPane::installInCursor);
  column->addWidget(section({heading(QStringLiteral("Connect from Cursor"), true), settingsRow({cursor}, 0),
                             new ManualFallback(QStringLiteral("Add this to ~/.cursor/mcp.json in your project:"),
                                                mcpGuide::cursorConfig(endpoint_))},
                            10));
  auto* desktop = new InstallButton(QStringLiteral("Install in Claude Desktop"));
  connect(desktop, &QAbstractButton::clicked, this, &MCPInstructionsPane::openClaudeDesktopBundle);
  column->addWidget(section(
      {heading(QStringLiteral("Connect from Claude Desktop"), true), settingsRow({desktop}, 0),
       new ManualFallback(QStringLiteral("Open Claude Desktop → Settings → Developer → Edit Config, then merge this "
                                         "into mcpServers:"),
                          mcpGuide::claudeDesktopConfig(endpoint_))},
      10));
  // Both clients are set up by a single command, so they share one layout, without an install
  // button or a manual fallback.
  for (const auto& [title, command] :
       {std::pair{QStringLiteral("Connect from Claude Code"), mcpGuide::claudeCodeCommand(endpoint_)},
        std::pair{QStringLiteral("Connect from Codex"), mcpGuide::codexCommand(endpoint_)}}) {
    QWidget* block = codeBlock(command);
    block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* box = section({heading(title, true), settingsText(QStringLiteral("Run this once in your terminal:"), 11,
                                                            AppTheme::Text::tertiary())},
                        8);
    // The block is added after the column is made, straight into its layout. The cast is
    // unchecked, so settingsColumn() has to keep using a QVBoxLayout.
    static_cast<QVBoxLayout*>(box->layout())->addWidget(block);
    column->addWidget(box);
  }
  column->addStretch(1);
  outer->addWidget(settingsScrollArea(inner));
}

// Searches all descendants, hidden ones too, so it returns five texts whether or not the fallbacks
// are folded: the address, two configurations and two commands.
QStringList MCPInstructionsPane::shownCode() const {
  QStringList texts;
  for (QLabel* label : findChildren<QLabel*>(QStringLiteral("code"))) texts << label->text();
  return texts;
}

// Hands the link to the desktop, which passes it to the program registered for the cursor scheme.
// If the link could not be built, the click does nothing.
void MCPInstructionsPane::installInCursor() {
  if (const auto link = mcpGuide::cursorDeepLink(endpoint_)) QDesktopServices::openUrl(*link);
}

void MCPInstructionsPane::openClaudeDesktopBundle() {
  // The bundle ships among the resources when a build has one; without it
  // the button does nothing.
  const auto bundle = BundledResources::url("tremvalo-studio.mcpb");
  if (!bundle) return;
  QDesktopServices::openUrl(filename::fileUrl(bundle->string()));
}

}  // namespace tremvalo
