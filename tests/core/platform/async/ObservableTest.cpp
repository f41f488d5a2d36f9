// Observed setters: compare first, notify on change, or always.
#include "core/platform/async/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QObject>

namespace tremvalo {
namespace {

class Observed : public QObject {
  Q_OBJECT
 public:
  void setZoom(double v) { observe::assign(this, zoom_, v, &Observed::zoomChanged); }
  void setName(std::string v) { observe::assign(this, name_, std::move(v), &Observed::nameChanged); }
  void setEngine(QObject* v) { observe::assignAndNotify(this, engine_, v, &Observed::engineChanged); }

 signals:
  void zoomChanged();
  void nameChanged(const std::string& name);
  void engineChanged();

 private:
  double zoom_ = 4.0;
  std::string name_;
  QObject* engine_ = nullptr;
};

TEST(AsyncTest, ObservedSettersNotifyOnChangeOrAlways) {
  Observed o;
  int zoom = 0, engine = 0;
  std::vector<std::string> names;
  QObject::connect(&o, &Observed::zoomChanged, [&] { ++zoom; });
  QObject::connect(&o, &Observed::nameChanged, [&](const std::string& n) { names.push_back(n); });
  QObject::connect(&o, &Observed::engineChanged, [&] { ++engine; });
  o.setZoom(4.0);
  o.setZoom(2.0);
  o.setZoom(2.0);
  o.setName("a");
  o.setName("a");
  o.setEngine(nullptr);
  o.setEngine(nullptr);
  EXPECT_EQ(zoom, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"a"}));
  EXPECT_EQ(engine, 2);
}

}  // namespace
}  // namespace tremvalo

#include "ObservableTest.moc"
