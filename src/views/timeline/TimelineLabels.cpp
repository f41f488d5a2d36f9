/*
 * Shortens timecodes, picks a name's first usable line and signs offsets as plain string work
 * without shared state, leaning on formatTimecode for the digits and on QString so that Unicode
 * breaks and blanks are recognised.
 */
#include "views/timeline/TimelineLabels.h"

#include <QString>
#include <cstdlib>

#include "core/utilities/Timecode.h"

namespace tremvalo {

std::string formatClipDuration(int64_t frame, int64_t fps) {
  const std::string t = formatTimecode(frame, fps);
  const bool longer = fps > 0 && (frame >= fps * 3600 || frame <= -fps * 3600);
  if (longer) return t;
  // The hours go by position: "-00:01:02:03" loses four characters and gets its sign back, giving
  // "-01:02:03".
  if (!t.empty() && t[0] == '-') return "-" + t.substr(4);
  return t.substr(3);
}

namespace {

bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isBlank(QChar c) { return !isLineBreak(c) && (c.isSpace() || c.category() == QChar::Separator_Space); }

QString trimBlanks(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.mid(b, e - b);
}

}  // namespace

std::string firstNonEmptyLine(const std::string& text) {
  const QString s = QString::fromStdString(text);
  qsizetype start = 0;
  // Running one step past the end closes the last piece, which has no break after it; CRLF merely
  // yields an empty piece that is skipped.
  for (qsizetype i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !isLineBreak(s[i])) continue;
    const QString piece = trimBlanks(s.mid(start, i - start));
    if (!piece.isEmpty()) return piece.toStdString();
    start = i + 1;
  }
  return text;
}

std::string offsetBadgeText(int64_t frames) {
  return frames >= 1 ? "+" + std::to_string(frames) : std::to_string(frames);
}

}  // namespace tremvalo
