#include "services/agent/Graphemes.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <optional>

namespace tremvalo::agent::graphemes {

namespace {

// A single regional indicator (half of a flag).
bool isLoneRegionalIndicator(const QString& text, qsizetype start, qsizetype end) {
  if (end - start != 2 || !text[start].isHighSurrogate()) return false;
  const char32_t c = QChar::surrogateToUcs4(text[start], text[start + 1]);
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Calls fn(start, end) in UTF-16 units for every cluster; stops when fn
// returns false. Qt's finder splits a flag that follows other text into
// its two regional indicators; they are paired again here.
template <class F>
void forEachCluster(const QString& text, F&& fn) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  std::optional<qsizetype> pendingIndicator;  // start of an unpaired indicator
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
    if (end <= start) end = text.size();
    if (isLoneRegionalIndicator(text, start, end)) {
      if (!pendingIndicator) {
        pendingIndicator = start;
        start = end;
        continue;
      }
      const qsizetype flagStart = *pendingIndicator;
      pendingIndicator.reset();
      if (!fn(flagStart, end)) return;
      start = end;
      continue;
    }
    if (pendingIndicator) {
      if (!fn(*pendingIndicator, start)) return;
      pendingIndicator.reset();
    }
    if (!fn(start, end)) return;
    start = end;
  }
  if (pendingIndicator) fn(*pendingIndicator, text.size());
}

// Plain ASCII needs no boundary finder: every byte is its own cluster
// except CR LF, which is one.
bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
  forEachCluster(q, [&](qsizetype s, qsizetype e) {
    out.push_back(q.mid(s, e - s).toStdString());
    return true;
  });
  return out;
}

size_t count(std::string_view text) {
  if (isAscii(text)) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) n += !(text[i] == '\n' && i > 0 && text[i - 1] == '\r');
    return n;
  }
  size_t n = 0;
  forEachCluster(QString::fromUtf8(text.data(), qsizetype(text.size())), [&](qsizetype, qsizetype) {
    ++n;
    return true;
  });
  return n;
}

std::string prefix(std::string_view text, size_t n) {
  if (isAscii(text)) {
    size_t taken = 0, i = 0;
    for (; i < text.size() && taken < n; ++i) {
      ++taken;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return std::string(text.substr(0, i));
  }
  const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
  size_t taken = 0;
  qsizetype cut = 0;
  forEachCluster(q, [&](qsizetype, qsizetype e) {
    if (taken == n) return false;
    ++taken;
    cut = e;
    return true;
  });
  return q.left(cut).toStdString();
}

bool isWhitespace(std::string_view cluster) {
  const QString q = QString::fromUtf8(cluster.data(), qsizetype(cluster.size()));
  if (q.isEmpty()) return false;
  for (QChar c : q)
    if (!c.isSpace()) return false;
  return true;
}

std::string trimmed(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

}  // namespace tremvalo::agent::graphemes
