#include "core/platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace tremvalo {
namespace {

struct Store {
  QTemporaryDir dir;
  QString path = dir.filePath("config/TremvaloStudio/preferences.json");
  UserDefaults defaults{path};

  void writeFile(const std::string& text) const {
    std::ofstream(path.toStdString(), std::ios::trunc) << text;
  }
  nlohmann::json readFile() const {
    std::ifstream in(path.toStdString());
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str());
  }
};

TEST(UserDefaultsTest, ReadRules) {
  struct Row {
    const char* stored;  // the JSON value in the file; nullptr for no key
    bool asBool;
    int64_t asInteger;
    double asDouble;
  };
  const Row rows[] = {
      {nullptr, false, 0, 0},
      {"true", true, 1, 1},
      {"false", false, 0, 0},
      {"0", false, 0, 0},
      {"5", true, 5, 5},
      {"-3", true, -3, -3},
      {"0.5", true, 0, 0.5},
      {"-2.7", true, -2, -2.7},
      {"1e300", true, 0, 1e300},
      {R"("YES")", true, 0, 0},
      {R"("yes")", true, 0, 0},
      {R"("true")", true, 0, 0},
      {R"("1")", true, 1, 1},
      {R"("no")", false, 0, 0},
      {R"("Yes")", false, 0, 0},
      {R"("42")", false, 42, 42},
      {R"(" 3.5 ")", false, 3, 3.5},
      {R"("abc")", false, 0, 0},
      {R"("nan")", false, 0, 0},
      {R"(["a"])", false, 0, 0},
      {R"({"a": 1})", false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored ? row.stored : "(absent)");
    Store s;
    QDir().mkpath(QFileInfo(s.path).absolutePath());
    s.writeFile(row.stored ? std::string("{\"k\": ") + row.stored + "}" : "{}");
    EXPECT_EQ(s.defaults.boolForKey("k"), row.asBool);
    EXPECT_EQ(s.defaults.integerForKey("k"), row.asInteger);
    EXPECT_DOUBLE_EQ(s.defaults.doubleForKey("k"), row.asDouble);
    EXPECT_EQ(s.defaults.objectForKey("k").has_value(), row.stored != nullptr);
  }
}

TEST(UserDefaultsTest, KindsSurviveTheFile) {
  Store s;
  s.defaults.setBool("markBeats", false);
  s.defaults.setInteger("NSInitialToolTipDelay", 10);
  s.defaults.setInteger("cacheLimitBytes", int64_t{8} << 30);
  s.defaults.setDouble("zoom", 1.5);
  s.defaults.setString("layoutPreset", "vertical");
  s.defaults.setStringArray("disabledModelIds", {"a", "b"});

  EXPECT_EQ(s.readFile(), nlohmann::json::parse(R"({
    "NSInitialToolTipDelay": 10, "cacheLimitBytes": 8589934592, "disabledModelIds": ["a", "b"],
    "layoutPreset": "vertical", "markBeats": false, "zoom": 1.5})"));

  // A second store on the same file reads the same kinds back.
  UserDefaults again(s.path);
  EXPECT_EQ(again.objectForKey("markBeats")->typeId(), QMetaType::Bool);
  EXPECT_FALSE(again.boolForKey("markBeats"));
  EXPECT_EQ(again.objectForKey("NSInitialToolTipDelay")->typeId(), QMetaType::LongLong);
  EXPECT_EQ(again.integerForKey("cacheLimitBytes"), int64_t{8} << 30);
  EXPECT_EQ(again.doubleForKey("zoom"), 1.5);
  EXPECT_EQ(again.stringForKey("layoutPreset"), QString("vertical"));
  EXPECT_EQ(again.stringArrayForKey("disabledModelIds"), QStringList({"a", "b"}));
  EXPECT_EQ(again.stringForKey("zoom"), std::nullopt);
  EXPECT_EQ(again.stringArrayForKey("layoutPreset"), std::nullopt);
}

TEST(UserDefaultsTest, KeysAreKeptExactly) {
  const std::vector<QString> keys = {
      "global.quorvendale.tremvalo.telemetry.enabled",
      "a/b",
      "/lead",
      "trail/",
      "a//b",
      "back\\slash",
      "50%",
      "%2F",
      "General/x",
      "ключ",
  };
  Store s;
  for (size_t i = 0; i < keys.size(); ++i) s.defaults.setInteger(keys[i], static_cast<int64_t>(i));
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].toStdString());
    EXPECT_EQ(s.defaults.integerForKey(keys[i]), static_cast<int64_t>(i));
  }
  nlohmann::json file = s.readFile();
  ASSERT_EQ(file.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(file.at(keys[i].toStdString()), i);

  // And a file written elsewhere with such keys reads the same.
  Store other;
  QDir().mkpath(QFileInfo(other.path).absolutePath());
  other.writeFile(R"({"a/b": true, "%2F": "x", "global.quorvendale.tremvalo.mcp.enabled": false})");
  EXPECT_TRUE(other.defaults.boolForKey("a/b"));
  EXPECT_EQ(other.defaults.stringForKey("%2F"), QString("x"));
  EXPECT_TRUE(other.defaults.objectForKey("global.quorvendale.tremvalo.mcp.enabled").has_value());
  EXPECT_FALSE(other.defaults.objectForKey("a").has_value());
}

TEST(UserDefaultsTest, UnsetIsNotFalse) {
  Store s;
  const QString key = "global.quorvendale.tremvalo.notifications.enabled";
  auto onWhenUnset = [&] { return !s.defaults.objectForKey(key) || s.defaults.boolForKey(key); };
  EXPECT_TRUE(onWhenUnset());
  s.defaults.setBool(key, false);
  EXPECT_FALSE(onWhenUnset());
  s.defaults.removeObject(key);
  EXPECT_TRUE(onWhenUnset());
  EXPECT_FALSE(s.defaults.objectForKey(key).has_value());
}

TEST(UserDefaultsTest, RefusedValuesLeaveTheStoreAlone) {
  Store s;
  s.defaults.setDouble("x", 2);
  s.defaults.setDouble("x", std::nan(""));
  s.defaults.setDouble("x", INFINITY);
  s.defaults.setObject("x", QVariant(QByteArray("raw")));
  s.defaults.setInteger("", 3);
  EXPECT_EQ(s.defaults.doubleForKey("x"), 2);
  EXPECT_EQ(s.readFile(), nlohmann::json::parse(R"({"x": 2.0})"));
}

TEST(UserDefaultsTest, NestedValuesAndOutsideChanges) {
  Store s;
  s.defaults.setObject("m", QVariantMap{{"n", QVariantList{1, "two", true}}});
  QVariant m = *s.defaults.objectForKey("m");
  EXPECT_EQ(m.toMap().value("n").toList().at(1).toString(), "two");

  // Another process rewrites the file: the next read sees it.
  s.writeFile(R"({"m": 1, "added": "from elsewhere"})");
  EXPECT_EQ(s.defaults.stringForKey("added"), QString("from elsewhere"));
  EXPECT_EQ(s.defaults.integerForKey("m"), 1);

  // An unreadable file reads as empty.
  s.writeFile("not json");
  EXPECT_FALSE(s.defaults.objectForKey("m").has_value());
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  Store s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 25; ++i) s.defaults.setInteger(QString("k%1_%2").arg(t).arg(i), i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(s.readFile().size(), 100u);
  EXPECT_EQ(s.defaults.integerForKey("k3_24"), 24);
}

TEST(UserDefaultsTest, StandardFileLocation) {
  qunsetenv("TREMVALO_DEFAULTS_FILE");
  EXPECT_EQ(UserDefaults::standardFilePath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                "/TremvaloStudio/preferences.json");
  qputenv("TREMVALO_DEFAULTS_FILE", "/tmp/elsewhere.json");
  EXPECT_EQ(UserDefaults::standardFilePath(), "/tmp/elsewhere.json");
  qunsetenv("TREMVALO_DEFAULTS_FILE");
}

}  // namespace
}  // namespace tremvalo
