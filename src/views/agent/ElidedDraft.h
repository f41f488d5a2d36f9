#pragma once
// The prompt box's text with its lines too long to lay out elided. Qt lays
// out a paragraph whole, again at every key typed into it, so a pasted
// line of a megabyte would hold the window for a second at each: such a
// line is shown as its first and last kShownEnd characters around one
// kMarker, and the characters left out are kept here. The whole text is
// what the draft holds and what is sent; the text area holds shown().
//
// Edits are made to the shown text and followed here by comparing it
// before and after (edited()); an edit that takes a marker away takes
// the characters it stands for with it, as deleting any other character
// does. Positions convert both ways. Pure text: no widget.
#include <QString>
#include <vector>

namespace tremvalo::agent::panel {

class ElidedDraft {
 public:
  static constexpr int kLongestShownLine = 10'000;
  static constexpr int kShownEnd = 4'000;
  static constexpr char16_t kMarker = u'\u2026';

  // Shows `whole`, each of its lines longer than kLongestShownLine elided.
  void set(const QString& whole);
  const QString& shown() const { return shown_; }
  QString whole() const;
  bool elides() const { return !hidden_.empty(); }

  // The text area now holds `next` after an edit: the whole text follows.
  // False when `next` holds a line too long to show, for set(whole()).
  bool edited(const QString& next);
  // The text area holds `normalised` where shown() was set: the same text
  // but for characters the text area stores differently (a no-break space
  // as a space), one for one. False when its length differs.
  bool adopt(const QString& normalised);
  // Shows `text` as it is, elided nowhere.
  void showWhole(const QString& text);

  // Where a position of the shown text is in the whole text (a marker's
  // own position: where its hidden characters begin), and back (a
  // position among hidden characters: just after their marker).
  int wholeIndex(int shownIndex) const;
  int shownIndex(int wholeIndex) const;
  // The whole text between two positions of the shown text.
  QString wholeBetween(int shownFrom, int shownTo) const;

 private:
  struct Hidden {
    int at;        // the marker's position in shown_
    QString text;  // the characters it stands for
  };
  QString shown_;
  std::vector<Hidden> hidden_;
};

// Whether some line of `text` is longer than ElidedDraft::kLongestShownLine.
bool hasLineTooLongToShow(const QString& text);

}  // namespace tremvalo::agent::panel
