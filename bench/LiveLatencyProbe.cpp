// An X client that drives a program as a user would and times how long the
// screen takes to show the result (scripts/bench-live-latency). It reads
// commands from standard input, one a line:
//
//   window TEXT [S]        wait up to S s (60) for a top-level window whose
//                          name holds TEXT ("*": any named window); prints
//                          "window X Y W H"
//   focus                  give that window the keyboard focus
//   move X Y               pointer to X,Y on the screen
//   down B | up B | click B  mouse button B (4 and 5 turn the wheel)
//   keydown KEY | keyup KEY  hold or let go of one key (X keysym name)
//   key COMBO              press and release, e.g. ctrl+k, shift+Home
//   quiet MS [S]           wait until the screen has not changed for MS ms
//                          (at most S s, 30); prints "quiet", or "noisy" if
//                          it never was
//   sleep MS
//   save FILE              write the screen to FILE (binary PPM)
//   region NAME X Y W H first|last [Q]
//                          watch this rectangle of the screen (a screen
//                          area: the timeline's, the viewer's picture, the
//                          inspector's) as well in the measures after it,
//                          until its first change or until it has not
//                          changed for Q ms (1000) after its last; one of
//                          that name is replaced; "region none" stops
//                          watching them all
//   measure LABEL [S] [first|last] : STEP ; STEP ...
//                          take the screen, run the steps (each one of the
//                          input commands above), then wait up to S s (5)
//                          for the first pixel on screen that differs;
//                          prints "LABEL MS" (ms from just before the first
//                          step to the arrival of the change), or
//                          "LABEL timeout". With areas it goes on watching
//                          them: each "last" area until it has not changed
//                          for its Q ms, each "first" area until its first
//                          change (only as long as a "last" area is still
//                          watched, if there is one: else up to S s);
//                          "first" or "last" here sets every area's rule
//                          for this measure; then prints, after the MS,
//                          "NAME FIRST LAST" for each area, its first and
//                          last change in ms ("none" when it did not
//                          change)
//   events                 prints "events N": the input events sent so far
//   frames NAME S FRAME_MS [: STEP ; STEP ...]
//                          take the screen, run the steps (input, as for
//                          measure), then for S s count the pictures shown
//                          in the watched area NAME (a change of it, changes
//                          closer than a quarter of FRAME_MS counting as
//                          one): prints "frames N MISSED LONGEST AT": how
//                          many, the frame intervals passed without a new
//                          one (an interval between two pictures of k frames
//                          misses k - 1), the longest interval in ms and when
//                          it ended (ms from the start), then "FIRST GAP":
//                          when the first picture came (ms from the start)
//                          and the interval from it to the second (-1 where
//                          none came), then "SECOND_N SECOND_LONGEST": the
//                          pictures in the second from the first one on and
//                          the longest interval between them in ms (how the
//                          motion starts, not just its first change)
//   light NAME S [: STEP ; STEP ...]
//                          run the steps, then for S s note every change of
//                          the watched area NAME: prints "light T:L T:L ..."
//                          with T the change's arrival in ns on
//                          CLOCK_MONOTONIC (as other processes read it: a
//                          recording of the sound stamped on the same clock)
//                          and L the area's mean green level after it, 0-255
//                          (scripts/bench-av-sync: a white flash against black)
//
// The change is seen through the X DAMAGE extension on the root window:
// every damaged rectangle is read back and compared with the screen as it
// was, so a repaint with the same pixels does not count. Input goes through
// XTEST; both times are read from one monotonic clock in this process.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using Image = std::unique_ptr<XImage, ImageDeleter>;

// Other clients' windows come and go while the tree is walked (a splash
// screen, a menu): one gone meanwhile is passed over. Any other error ends
// the probe, as Xlib's own handler would.
int onXError(Display* dpy, XErrorEvent* e) {
  if (e->error_code == BadWindow) return 0;
  char text[256];
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, int(e->request_code));
  std::exit(1);
}

struct Probe {
  Display* dpy = nullptr;
  Window root = 0;
  int screenWidth = 0, screenHeight = 0;
  int damageEvent = 0;
  Damage damage = 0;
  Window target = 0;
  // The watched screen areas.
  struct Area {
    std::string name;
    XRectangle rect{0, 0, 0, 0};
    bool untilFirst = false;
    double quietMs = 1000;
  };
  std::vector<Area> areas;
  long events = 0;  // input events sent through XTEST

  bool open() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XSetErrorHandler(onXError);
    root = DefaultRootWindow(dpy);
    screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
    screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
    int damageError = 0, event = 0, error = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError) ||
        !XTestQueryExtension(dpy, &event, &error, &major, &minor))
      return false;
    XDamageQueryVersion(dpy, &major, &minor);
    damage = XDamageCreate(dpy, root, XDamageReportRawRectangles);
    XSync(dpy, False);
    return true;
  }

  // Reads every pending damage event; returns true if there was one.
  bool drain() {
    bool damaged = false;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == damageEvent + XDamageNotify) damaged = true;
    }
    return damaged;
  }

  // What one damaged rectangle changed against `shown` (the screen as last
  // read, brought up to date here): anything, and anything inside each
  // watched area.
  struct Change {
    bool any = false;
    std::vector<char> inArea;
  };
  Change update(XImage& shown, XRectangle r) {
    Change c;
    c.inArea.assign(areas.size(), 0);
    const int x0 = std::max<int>(r.x, 0), y0 = std::max<int>(r.y, 0);
    const int x1 = std::min<int>(r.x + r.width, screenWidth), y1 = std::min<int>(r.y + r.height, screenHeight);
    if (x1 <= x0 || y1 <= y0) return c;
    Image now(XGetImage(dpy, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap));
    if (!now) return c;
    const int px = shown.bits_per_pixel / 8;
    for (int y = y0; y < y1; ++y) {
      char* a = shown.data + size_t(y) * shown.bytes_per_line + size_t(x0) * px;
      const char* b = now->data + size_t(y - y0) * now->bytes_per_line;
      const size_t bytes = size_t(x1 - x0) * px;
      if (std::memcmp(a, b, bytes) == 0) continue;
      c.any = true;
      for (size_t i = 0; i < areas.size(); ++i) {
        const XRectangle& area = areas[i].rect;
        const int ax0 = std::max<int>(x0, area.x), ax1 = std::min<int>(x1, area.x + area.width);
        if (y >= area.y && y < area.y + area.height && ax1 > ax0 &&
            std::memcmp(a + size_t(ax0 - x0) * px, b + size_t(ax0 - x0) * px, size_t(ax1 - ax0) * px) != 0)
          c.inArea[i] = 1;
      }
      std::memcpy(a, b, bytes);
    }
    return c;
  }

  // Reads every pending damage rectangle into `shown`; what changed.
  Change follow(XImage& shown) {
    Change all;
    all.inArea.assign(areas.size(), 0);
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != damageEvent + XDamageNotify) continue;
      const Change c = update(shown, reinterpret_cast<const XDamageNotifyEvent&>(e).area);
      all.any = all.any || c.any;
      for (size_t i = 0; i < areas.size(); ++i) all.inArea[i] = all.inArea[i] || c.inArea[i];
    }
    return all;
  }

  // The mean green level of `rect` in `shown`, every fourth pixel of every
  // fourth row (a flash fills the whole area).
  double level(const XImage& shown, const XRectangle& rect) const {
    const int px = shown.bits_per_pixel / 8;
    const int x1 = std::min<int>(rect.x + rect.width, screenWidth), y1 = std::min<int>(rect.y + rect.height, screenHeight);
    double sum = 0;
    long n = 0;
    for (int y = std::max<int>(rect.y, 0); y < y1; y += 4)
      for (int x = std::max<int>(rect.x, 0); x < x1; x += 4, ++n)
        sum += static_cast<unsigned char>(shown.data[size_t(y) * shown.bytes_per_line + size_t(x) * px + 1]);
    return n ? sum / double(n) : 0;
  }

  // Runs STEP ; STEP ... (input commands); false at a bad one.
  bool steps(const std::string& rest) {
    std::stringstream split(rest);
    for (std::string s; std::getline(split, s, ';');) {
      if (s.find_first_not_of(" \t") == std::string::npos) continue;  // none
      std::istringstream step(s);
      if (!input(step)) return false;
    }
    return true;
  }

  // Waits for the connection to have input, at most `ms`.
  bool wait(double ms) {
    if (XPending(dpy)) return true;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    return poll(&p, 1, std::max(0, int(ms + 0.5))) > 0;
  }

  // The screen as it stands once every change so far has been read.
  Image settledScreen() {
    XSync(dpy, False);
    drain();
    return screen();
  }

  Image screen() { return Image(XGetImage(dpy, root, 0, 0, unsigned(screenWidth), unsigned(screenHeight), AllPlanes, ZPixmap)); }

  bool save(const std::string& file) {
    const Image image = screen();
    if (!image || image->bits_per_pixel != 32) return false;
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
    std::vector<unsigned char> row(size_t(image->width) * 3);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long v = XGetPixel(image.get(), x, y);
        row[size_t(x) * 3] = static_cast<unsigned char>((v & image->red_mask) >> 16);
        row[size_t(x) * 3 + 1] = static_cast<unsigned char>((v & image->green_mask) >> 8);
        row[size_t(x) * 3 + 2] = static_cast<unsigned char>(v & image->blue_mask);
      }
      std::fwrite(row.data(), 1, row.size(), out);
    }
    return std::fclose(out) == 0;
  }

  Window findWindow(Window w, const std::string& text) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
      const bool match = text == "*" ? *name != 0 : std::strstr(name, text.c_str()) != nullptr;
      XFree(name);
      XWindowAttributes a;
      if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
    }
    Window rootReturn, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &rootReturn, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) found = findWindow(children[i], text);
      if (children) XFree(children);
    }
    return found;
  }

  KeyCode keycode(const std::string& name) {
    KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol && name.size() == 1) sym = KeySym(name[0]);
    if (name == "ctrl") sym = XK_Control_L;
    if (name == "shift") sym = XK_Shift_L;
    if (name == "alt") sym = XK_Alt_L;
    return sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  }

  // One input step; false if it is not one.
  bool input(std::istringstream& in) {
    std::string verb;
    in >> verb;
    if (verb == "move") {
      int x = 0, y = 0;
      in >> x >> y;
      XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    } else if (verb == "down" || verb == "up" || verb == "click") {
      unsigned b = 0;
      in >> b;
      if (verb != "up") XTestFakeButtonEvent(dpy, b, True, CurrentTime);
      if (verb != "down") XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    } else if (verb == "keydown" || verb == "keyup") {
      std::string k;
      in >> k;
      const KeyCode c = keycode(k);
      if (!c) return false;
      XTestFakeKeyEvent(dpy, c, verb == "keydown", CurrentTime);
    } else if (verb == "key") {
      std::string combo;
      in >> combo;
      std::vector<KeyCode> codes;
      std::stringstream parts(combo);
      for (std::string k; std::getline(parts, k, '+');) {
        const KeyCode c = keycode(k);
        if (!c) return false;
        codes.push_back(c);
      }
      for (KeyCode c : codes) XTestFakeKeyEvent(dpy, c, True, CurrentTime);
      for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(dpy, *c, False, CurrentTime);
    } else {
      return false;
    }
    ++events;
    XFlush(dpy);
    return true;
  }

  // Discards changes until none for `quietMs`, at most `limitMs`.
  bool quiet(double quietMs, double limitMs) {
    const auto start = Clock::now();
    XSync(dpy, False);
    drain();
    auto last = Clock::now();
    while (msSince(start) < limitMs) {
      const double left = quietMs - msSince(last);
      if (left <= 0) return true;
      if (wait(left) && drain()) last = Clock::now();
    }
    return false;
  }
};

void fail(const std::string& message) {
  std::cout << "error " << message << std::endl;
}

// The screen as it stands, then the steps run from `start`: the start of
// a watch (frames, light); none, once said why, when either fails.
Image startWatch(Probe& p, const std::string& rest, Clock::time_point& start) {
  Image shown = p.settledScreen();
  if (!shown) {
    fail("cannot read the screen");
    return shown;
  }
  start = Clock::now();
  if (!p.steps(rest)) {
    fail("bad step in: " + rest);
    return Image();
  }
  return shown;
}

}  // namespace

int main() {
  Probe p;
  if (!p.open()) {
    std::cerr << "live latency probe: no X display with DAMAGE and XTEST\n";
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb.empty() || verb[0] == '#') continue;
    if (verb == "window") {
      std::string text;
      double seconds = 60;
      in >> text >> seconds;
      const auto start = Clock::now();
      Window w = 0;
      while (!(w = p.findWindow(p.root, text)) && msSince(start) < seconds * 1000) {
        XSync(p.dpy, False);
        p.drain();
        p.wait(10);
      }
      if (!w) {
        fail("no window named " + text);
        continue;
      }
      XWindowAttributes a;
      XGetWindowAttributes(p.dpy, w, &a);
      Window child;
      int x = 0, y = 0;
      XTranslateCoordinates(p.dpy, w, p.root, 0, 0, &x, &y, &child);
      p.target = w;
      std::cout << "window " << x << " " << y << " " << a.width << " " << a.height << std::endl;
    } else if (verb == "focus") {
      if (p.target) XSetInputFocus(p.dpy, p.target, RevertToParent, CurrentTime);
      XSync(p.dpy, False);
      std::cout << "ok" << std::endl;
    } else if (verb == "quiet") {
      double ms = 0, seconds = 30;
      in >> ms >> seconds;
      std::cout << (p.quiet(ms, seconds * 1000) ? "quiet" : "noisy") << std::endl;
    } else if (verb == "sleep") {
      double ms = 0;
      in >> ms;
      const auto start = Clock::now();
      while (msSince(start) < ms)
        if (p.wait(ms - msSince(start))) p.drain();
      std::cout << "ok" << std::endl;
    } else if (verb == "save") {
      std::string file;
      in >> file;
      XSync(p.dpy, False);
      if (!p.save(file)) fail("cannot save the screen to " + file);
      else std::cout << "saved " << file << std::endl;
    } else if (verb == "region") {
      std::string name;
      in >> name;
      if (name == "none") {
        p.areas.clear();
      } else {
        Probe::Area area;
        area.name = name;
        int x = 0, y = 0, w = 0, h = 0;
        std::string rule;
        in >> x >> y >> w >> h >> rule;
        if (!in || (rule != "first" && rule != "last")) {
          fail("region NAME X Y W H first|last [Q]: " + line);
          continue;
        }
        area.untilFirst = rule == "first";
        if (double q; in >> q) area.quietMs = q;
        area.rect = XRectangle{short(x), short(y), (unsigned short)std::max(0, w), (unsigned short)std::max(0, h)};
        std::erase_if(p.areas, [&](const Probe::Area& a) { return a.name == name; });
        p.areas.push_back(area);
      }
      std::cout << "ok" << std::endl;
    } else if (verb == "frames") {
      std::string name;
      double seconds = 0, frameMs = 0;
      in >> name >> seconds >> frameMs;
      const auto area = std::find_if(p.areas.begin(), p.areas.end(), [&](const Probe::Area& a) { return a.name == name; });
      if (area == p.areas.end() || !(frameMs > 0)) {
        fail("frames NAME S FRAME_MS, NAME a watched area: " + line);
        continue;
      }
      const size_t index = size_t(area - p.areas.begin());
      std::string word, rest;
      in >> word;
      std::getline(in, rest);
      if (!word.empty() && word != ":") {
        fail("frames NAME S FRAME_MS [: STEPS]: " + line);
        continue;
      }
      Clock::time_point start;
      const Image shown = startWatch(p, rest, start);
      if (!shown) continue;
      long pictures = 0, missed = 0, inSecond = 0;
      double lastAt = -1, longest = 0, longestAt = 0, firstAt = -1, firstGap = -1, secondLongest = 0;
      while (msSince(start) < seconds * 1000) {
        if (!p.wait(seconds * 1000 - msSince(start))) continue;
        const double at = msSince(start);
        if (!p.follow(*shown).inArea[index]) continue;
        if (lastAt >= 0 && at - lastAt < frameMs / 4) continue;
        if (lastAt >= 0) {
          if (pictures == 1) firstGap = at - lastAt;
          if (at - lastAt > longest) {
            longest = at - lastAt;
            longestAt = at;
          }
          missed += std::max(0L, std::lround((at - lastAt) / frameMs) - 1);
          if (at - firstAt <= 1000) secondLongest = std::max(secondLongest, at - lastAt);
        }
        if (pictures == 0) firstAt = at;
        if (at - firstAt <= 1000) ++inSecond;
        ++pictures;
        lastAt = at;
      }
      std::cout << "frames " << pictures << " " << missed << " " << longest << " " << longestAt << " " << firstAt << " "
                << firstGap << " " << inSecond << " " << secondLongest << std::endl;
    } else if (verb == "light") {
      std::string name, word, rest;
      double seconds = 0;
      in >> name >> seconds >> word;
      std::getline(in, rest);
      const auto area = std::find_if(p.areas.begin(), p.areas.end(), [&](const Probe::Area& a) { return a.name == name; });
      if (area == p.areas.end() || !(seconds > 0) || (!word.empty() && word != ":")) {
        fail("light NAME S [: STEPS], NAME a watched area: " + line);
        continue;
      }
      const size_t index = size_t(area - p.areas.begin());
      Clock::time_point start;
      const Image shown = startWatch(p, rest, start);
      if (!shown) continue;
      std::ostringstream out;
      out << "light";
      while (msSince(start) < seconds * 1000) {
        if (!p.wait(seconds * 1000 - msSince(start))) continue;
        const auto at = Clock::now();
        if (!p.follow(*shown).inArea[index]) continue;
        out << " " << std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() << ":"
            << std::lround(p.level(*shown, area->rect));
      }
      std::cout << out.str() << std::endl;
    } else if (verb == "events") {
      std::cout << "events " << p.events << std::endl;
    } else if (verb == "measure") {
      std::string label, word;
      double seconds = 5;
      std::optional<bool> untilFirst;  // every area's rule, for this measure
      in >> label >> word;
      while (word != ":" && in) {
        if (word == "first" || word == "last")
          untilFirst = word == "first";
        else
          seconds = std::stod(word);
        in >> word;
      }
      std::string rest;
      std::getline(in, rest);
      std::vector<std::string> steps;
      std::stringstream split(rest);
      for (std::string s; std::getline(split, s, ';');) steps.push_back(s);
      const Image shown = p.settledScreen();
      if (!shown) {
        fail("cannot read the screen");
        continue;
      }
      const auto start = Clock::now();
      bool ok = true;
      for (const std::string& s : steps) {
        std::istringstream step(s);
        ok = ok && p.input(step);
      }
      if (!ok) {
        fail("bad step in: " + rest);
        continue;
      }
      const size_t n = p.areas.size();
      const auto firstRule = [&](size_t i) { return untilFirst.value_or(p.areas[i].untilFirst); };
      double ms = -1;
      std::vector<double> first(n, -1), last(n, -1);
      const double limit = seconds * 1000;
      // Done once the screen changed and every area is done: a "last" one
      // once unchanged for its quiet time, a "first" one once changed (or,
      // beside a "last" one, once that one is done).
      const auto due = [&]() -> double {  // ms to wait still; <= 0: done
        const double now = msSince(start);
        if (ms < 0) return limit - now;
        double wait = 0;
        bool settling = false;
        for (size_t i = 0; i < n; ++i)
          if (!firstRule(i)) {
            settling = true;
            wait = std::max(wait, std::max(last[i], 0.0) + p.areas[i].quietMs - now);
          }
        if (!settling)
          for (size_t i = 0; i < n; ++i)
            if (first[i] < 0) wait = std::max(wait, limit - now);
        return wait;
      };
      for (double left; (left = due()) > 0 && msSince(start) < limit;) {
        if (!p.wait(std::min(left, limit - msSince(start)))) continue;
        const double at = msSince(start);
        const Probe::Change c = p.follow(*shown);
        if (c.any && ms < 0) ms = at;
        for (size_t i = 0; i < n; ++i)
          if (c.inArea[i]) {
            if (first[i] < 0) first[i] = at;
            last[i] = at;
          }
      }
      const auto value = [](double v) { return v < 0 ? std::string("none") : std::to_string(v); };
      if (ms < 0)
        std::cout << label << " timeout";
      else
        std::cout << label << " " << ms;
      for (size_t i = 0; i < n; ++i) std::cout << " " << p.areas[i].name << " " << value(first[i]) << " " << value(last[i]);
      std::cout << std::endl;
    } else {
      std::istringstream again(line);
      if (!p.input(again)) {
        fail("unknown command: " + line);
        continue;
      }
      XSync(p.dpy, False);
      std::cout << "ok" << std::endl;
    }
  }
  return 0;
}
