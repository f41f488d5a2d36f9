/*
 * Turns a styled text into the HTML of a rich-text label. Both setters go through html(), which
 * cuts the text at the bounds of its runs, merges the formats that cover each piece and writes the
 * piece escaped, in a span or link where needed. A clicked link comes back through linkActivated
 * and opens only if isOpenableLink() accepts it.
 */
#include "views/agent/StyledLabel.h"

#include <QDesktopServices>
#include <QLabel>
#include <QWidget>

#include <vector>

#include "views/agent/PanelRules.h"
#include "views/agent/RowKit.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::agent::panel {

using rowkit::monospace;

StyledLabel::StyledLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setTextFormat(Qt::RichText);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  // Left on, Qt would open links itself and the check below would have no say.
  setOpenExternalLinks(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  connect(this, &QLabel::linkActivated, this, [](const QString& link) {
    const QUrl url(link);
    if (isOpenableLink(url)) QDesktopServices::openUrl(url);
  });
}

void StyledLabel::setStyledText(const markdown::StyledText& text) { setText(html(text)); }

void StyledLabel::setPlain(const QString& text) {
  markdown::StyledText t;
  t.text = text;
  setStyledText(t);
}

QString StyledLabel::html(const markdown::StyledText& text) {
  // Cut the text where any run starts or ends; each piece takes the
  // formats of every run that covers it.
  std::vector<int> cuts{0, int(text.text.size())};
  // Runs 2..6 and 4..8 in 10 characters give the cuts 0, 2, 4, 6, 8, 10; the piece 4..6 takes both
  // formats. An empty text without runs leaves the single cut 0, so no piece is written.
  for (const auto& r : text.formats) {
    cuts.push_back(r.start);
    cuts.push_back(r.start + r.length);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  QString out = QStringLiteral("<div style=\"white-space: pre-wrap;\">");
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int from = cuts[i], to = cuts[i + 1];
    if (to <= from) continue;
    QTextCharFormat f;
    // Merged in list order: where two runs set the same property, the later one wins.
    for (const auto& r : text.formats)
      if (r.start <= from && r.start + r.length >= to) f.merge(r.format);
    // Escaped before any tag is added: done later, it would spell out the line breaks and spans as
    // text.
    QString piece = text.text.mid(from, to - from).toHtmlEscaped();
    piece.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    QStringList css;
    if (f.hasProperty(QTextFormat::FontWeight)) css << QStringLiteral("font-weight:%1").arg(f.fontWeight());
    if (f.fontItalic()) css << QStringLiteral("font-style:italic");
    if (f.fontStrikeOut()) css << QStringLiteral("text-decoration:line-through");
    if (f.fontFixedPitch()) css << QStringLiteral("font-family:monospace");
    if (f.hasProperty(QTextFormat::FontPointSize)) css << QStringLiteral("font-size:%1px").arg(f.fontPointSize());
    if (!css.isEmpty()) piece = QStringLiteral("<span style=\"%1\">%2</span>").arg(css.join(QLatin1Char(';')), piece);
    if (f.isAnchor() && !f.anchorHref().isEmpty())
      piece = QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                  .arg(f.anchorHref().toHtmlEscaped(), AppTheme::Accent::primary().name(), piece);
    out += piece;
  }
  out += QStringLiteral("</div>");
  return out;
}

}  // namespace tremvalo::agent::panel
