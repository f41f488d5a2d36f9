/*
 * Keeps a long text in two parts: the shown string, and a list of hidden stretches ordered by
 * their marker's position. set() splits the text, edited() carries the markers through a change,
 * and whole() puts the parts together again. A marker is one shown character standing for a whole
 * stretch, so positions after it differ by the stretch's length less one; the conversions add up
 * those differences from left to right, which relies on the list's order.
 */
#include "views/agent/ElidedDraft.h"

#include <algorithm>

namespace tremvalo::agent::panel {
namespace {

bool endsLine(QChar c) { return c == u'\n' || c == QChar::ParagraphSeparator; }

}  // namespace

bool hasLineTooLongToShow(const QString& text) {
  int line = 0;
  for (const QChar c : text) {
    line = endsLine(c) ? 0 : line + 1;
    if (line > ElidedDraft::kLongestShownLine) return true;
  }
  return false;
}

void ElidedDraft::set(const QString& whole) {
  shown_.clear();
  hidden_.clear();
  if (!hasLineTooLongToShow(whole)) {
    shown_ = whole;
    return;
  }
  shown_.reserve(std::min<qsizetype>(whole.size(), 4 * kLongestShownLine));
  qsizetype start = 0;
  // Runs once more when the text ends in a line break; that last line is empty and adds nothing.
  while (start <= whole.size()) {
    qsizetype end = start;
    while (end < whole.size() && !endsLine(whole[end])) ++end;
    const qsizetype length = end - start;
    if (length > kLongestShownLine) {
      shown_ += QStringView(whole).mid(start, kShownEnd);
      // The position is taken before the marker is appended. A line of 12,000 characters shows
      // 4,000 at each end and hides the 4,000 between; the length limit exceeds both ends
      // together, so the hidden part is not empty.
      hidden_.push_back({int(shown_.size()), whole.mid(start + kShownEnd, length - 2 * kShownEnd)});
      shown_ += QChar(kMarker);
      shown_ += QStringView(whole).mid(end - kShownEnd, kShownEnd);
    } else {
      shown_ += QStringView(whole).mid(start, length);
    }
    if (end < whole.size()) shown_ += whole[end];
    start = end + 1;
  }
}

QString ElidedDraft::whole() const {
  if (hidden_.empty()) return shown_;
  qsizetype size = shown_.size();
  for (const Hidden& h : hidden_) size += h.text.size() - 1;
  QString out;
  out.reserve(size);
  int from = 0;
  for (const Hidden& h : hidden_) {
    out += QStringView(shown_).mid(from, h.at - from);
    out += h.text;
    from = h.at + 1;
  }
  out += QStringView(shown_).mid(from);
  return out;
}

bool ElidedDraft::edited(const QString& next) {
  if (!hidden_.empty()) {
    // The changed stretch: what is the same before and after it is kept.
    const qsizetype shorter = std::min(shown_.size(), next.size());
    qsizetype prefix = 0;
    while (prefix < shorter && shown_[prefix] == next[prefix]) ++prefix;
    // Limited to what the prefix left, so the two cannot overlap: from "aa" to "aaa" the prefix is
    // 2 and the suffix 0.
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && shown_[shown_.size() - 1 - suffix] == next[next.size() - 1 - suffix]) ++suffix;
    const qsizetype changedEnd = shown_.size() - suffix;
    const qsizetype shift = next.size() - shown_.size();
    std::vector<Hidden> kept;
    for (Hidden& h : hidden_) {
      // Markers before the change stay and those after it move by the difference in length: one
      // letter typed at the start takes a marker from 4000 to 4001.
      if (h.at < prefix)
        kept.push_back(std::move(h));
      else if (h.at >= changedEnd)
        kept.push_back({int(h.at + shift), std::move(h.text)});
      // A marker within the stretch went with it.
    }
    hidden_ = std::move(kept);
  }
  shown_ = next;
  return !hasLineTooLongToShow(next);
}

bool ElidedDraft::adopt(const QString& normalised) {
  // Equal length is what keeps the recorded marker positions right.
  if (normalised.size() != shown_.size()) return false;
  shown_ = normalised;
  return true;
}

void ElidedDraft::showWhole(const QString& text) {
  hidden_.clear();
  shown_ = text;
}

int ElidedDraft::wholeIndex(int shownIndex) const {
  int index = shownIndex;
  for (const Hidden& h : hidden_) {
    if (h.at >= shownIndex) break;
    // With 4,000 characters hidden at 4000, shown position 4001 becomes 4001 + 3999 = 8000 in the
    // whole text.
    index += int(h.text.size()) - 1;
  }
  return index;
}

int ElidedDraft::shownIndex(int wholeIndex) const {
  int shift = 0;  // how much further the whole text is than the shown one
  for (const Hidden& h : hidden_) {
    const int markerInWhole = h.at + shift;
    if (wholeIndex <= markerInWhole) break;
    if (wholeIndex < markerInWhole + int(h.text.size())) return h.at + 1;
    shift += int(h.text.size()) - 1;
  }
  return wholeIndex - shift;
}

QString ElidedDraft::wholeBetween(int shownFrom, int shownTo) const {
  if (hidden_.empty()) return shown_.mid(shownFrom, shownTo - shownFrom);
  const int from = wholeIndex(shownFrom);
  return whole().mid(from, wholeIndex(shownTo) - from);
}

}  // namespace tremvalo::agent::panel
