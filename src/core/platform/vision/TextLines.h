#pragma once
// Lines of text in a picture, read by Tesseract's LSTM engine with its
// English and Ukrainian packs. Each line comes with its best reading, its
// confidence and the box of every character, so that a caller can box a
// part of the line.
//
// Boxes are fractions of the picture with their origin at the top left.
//
// Threading: read() may run on any thread and on several at once: each
// thread keeps its own engine across calls (loaded on its first picture,
// freed when the thread ends) and reads on that thread alone. It blocks
// for the recognition (a few hundred milliseconds for a full-HD picture).
#include <string>
#include <vector>

#include <QImage>
#include <QString>

namespace tremvalo::TextLines {

struct Box {
  double x = 0;  // left edge
  double y = 0;  // top edge
  double w = 0;
  double h = 0;
  bool operator==(const Box&) const = default;
};

struct Symbol {
  QString text;  // one recognised character (may be more than one code unit)
  Box rect;
};

struct Line {
  std::string text;      // the words of the line joined by single spaces
  double confidence = 0;  // 0...1
  Box rect;
  // The line's characters in reading order, a blank between words (with an
  // empty box), so that the joined texts give `text`.
  std::vector<Symbol> symbols;
};

// Empty when the engine or its language packs are missing.
std::vector<Line> read(const QImage& picture);

// Loads this thread's engine ahead of its first picture, so that loading
// can overlap other work; false when the engine or its packs are missing.
bool prepare();

}  // namespace tremvalo::TextLines
