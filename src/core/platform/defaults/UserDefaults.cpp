#include "core/platform/defaults/UserDefaults.h"

#include <cmath>
#include <limits>

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSettings>
#include <QStandardPaths>

#include "core/platform/base/Checked.h"
#include "core/platform/base/Log.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"

namespace tremvalo {

namespace {

// ---- Keys ----
// QSettings reads "/" (and "\" in some formats) as group separators and
// folds repeated ones, so those characters, and the escape itself, are
// escaped on the way in and restored in the file.

QString escapeKey(const QString& key) {
  QString out;
  out.reserve(key.size());
  for (QChar c : key) {
    if (c == u'%') out += QStringLiteral("%25");
    else if (c == u'/') out += QStringLiteral("%2F");
    else if (c == u'\\') out += QStringLiteral("%5C");
    else out += c;
  }
  return out;
}

QString unescapeKey(const QString& key) {
  QString out;
  out.reserve(key.size());
  for (qsizetype i = 0; i < key.size(); ++i) {
    if (key[i] == u'%' && i + 2 < key.size()) {
      QStringView code = QStringView(key).mid(i + 1, 2);
      if (code == u"25") { out += u'%'; i += 2; continue; }
      if (code == u"2F") { out += u'/'; i += 2; continue; }
      if (code == u"5C") { out += u'\\'; i += 2; continue; }
    }
    out += key[i];
  }
  return out;
}

// ---- Values ----
// The file keeps JSON's kinds, so a value reads back as the kind it was
// written with (a bool stays a bool, an integer an integer).

std::optional<Json> toJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool: return Json(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return Json(static_cast<int64_t>(v.toLongLong()));
    case QMetaType::ULongLong: {
      qulonglong u = v.toULongLong();
      if (u > static_cast<qulonglong>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return Json(static_cast<int64_t>(u));
    }
    case QMetaType::Float:
    case QMetaType::Double: {
      double d = v.toDouble();
      if (!std::isfinite(d)) return std::nullopt;
      return Json(d);
    }
    case QMetaType::QString: return Json(v.toString().toStdString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      Json array = Json::array();
      for (const QVariant& e : v.toList()) {
        auto j = toJson(e);
        if (!j) return std::nullopt;
        array.push_back(std::move(*j));
      }
      return array;
    }
    case QMetaType::QVariantMap: {
      Json object = Json::object();
      const QVariantMap map = v.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        auto j = toJson(it.value());
        if (!j) return std::nullopt;
        object[it.key().toStdString()] = std::move(*j);
      }
      return object;
    }
    default: return std::nullopt;
  }
}

std::optional<QVariant> fromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean: return QVariant(j.get<bool>());
    case Json::value_t::number_integer: return QVariant(qlonglong(j.get<int64_t>()));
    case Json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return QVariant(qlonglong(u));
      return QVariant(static_cast<double>(u));
    }
    case Json::value_t::number_float: return QVariant(j.get<double>());
    case Json::value_t::string: return QVariant(QString::fromStdString(j.get<std::string>()));
    case Json::value_t::array: {
      QVariantList list;
      for (const Json& e : j) {
        if (auto v = fromJson(e)) list.push_back(*v);
      }
      return QVariant(list);
    }
    case Json::value_t::object: {
      QVariantMap map;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (auto v = fromJson(it.value())) map.insert(QString::fromStdString(it.key()), *v);
      }
      return QVariant(map);
    }
    default: return std::nullopt;  // null, binary
  }
}

bool readFile(QIODevice& device, QSettings::SettingsMap& map) {
  QByteArray bytes = device.readAll();
  if (bytes.trimmed().isEmpty()) return true;
  auto parsed = json::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (!parsed || !parsed->is_object()) return false;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (auto v = fromJson(it.value())) map.insert(escapeKey(QString::fromStdString(it.key())), *v);
  }
  return true;
}

bool writeFile(QIODevice& device, const QSettings::SettingsMap& map) {
  Json root = Json::object();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (auto j = toJson(it.value())) root[unescapeKey(it.key()).toStdString()] = std::move(*j);
  }
  auto text = json::write(root, {.pretty = true, .sortedKeys = true, .escapeSlashes = false});
  if (!text) return false;
  text->push_back('\n');
  return device.write(text->data(), static_cast<qint64>(text->size())) == static_cast<qint64>(text->size());
}

QSettings::Format fileFormat() {
  static const QSettings::Format format =
      QSettings::registerFormat(QStringLiteral("json"), readFile, writeFile, Qt::CaseSensitive);
  return format;
}

std::optional<double> numberFromString(const QString& text) {
  bool ok = false;
  double d = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

bool isInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return true;
    default: return false;
  }
}

}  // namespace

UserDefaults::UserDefaults(QString filePath) : filePath_(std::move(filePath)) {}

UserDefaults& UserDefaults::standard() {
  static UserDefaults instance(standardFilePath());
  return instance;
}

QString UserDefaults::standardFilePath() {
  QString overridden = qEnvironmentVariable("TREMVALO_DEFAULTS_FILE");
  if (!overridden.isEmpty()) return overridden;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/TremvaloStudio/preferences.json");
}

// ---- Reads ----

std::optional<QVariant> UserDefaults::objectForKey(const QString& key) const {
  if (key.isEmpty()) return std::nullopt;
  QMutexLocker lock(&mutex_);
  QSettings settings(filePath_, fileFormat());
  QVariant v = settings.value(escapeKey(key));
  if (!v.isValid()) return std::nullopt;
  return v;
}

bool UserDefaults::boolForKey(const QString& key) const {
  auto v = objectForKey(key);
  if (!v) return false;
  if (v->typeId() == QMetaType::Bool) return v->toBool();
  if (isInteger(*v)) return v->toLongLong() != 0;
  if (v->typeId() == QMetaType::Double) return v->toDouble() != 0;
  if (v->typeId() == QMetaType::QString) {
    QString s = v->toString();
    return s == u"YES" || s == u"yes" || s == u"true" || s == u"1";
  }
  return false;
}

int64_t UserDefaults::integerForKey(const QString& key) const {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (v->typeId() == QMetaType::Bool) return v->toBool() ? 1 : 0;
  if (isInteger(*v)) return v->toLongLong();
  std::optional<double> d;
  if (v->typeId() == QMetaType::Double) d = v->toDouble();
  if (v->typeId() == QMetaType::QString) {
    bool ok = false;
    qlonglong exact = v->toString().trimmed().toLongLong(&ok);
    if (ok) return exact;
    d = numberFromString(v->toString());
  }
  // Doubles are truncated; one beyond the integer range reads as 0.
  return d ? checked::toInt<int64_t>(*d).value_or(0) : 0;
}

double UserDefaults::doubleForKey(const QString& key) const {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (v->typeId() == QMetaType::Bool) return v->toBool() ? 1 : 0;
  if (isInteger(*v) || v->typeId() == QMetaType::Double) return v->toDouble();
  if (v->typeId() == QMetaType::QString) return numberFromString(v->toString()).value_or(0);
  return 0;
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const {
  auto v = objectForKey(key);
  if (!v || v->typeId() != QMetaType::QString) return std::nullopt;
  return v->toString();
}

std::optional<QStringList> UserDefaults::stringArrayForKey(const QString& key) const {
  auto v = objectForKey(key);
  if (!v || v->typeId() != QMetaType::QVariantList) return std::nullopt;
  QStringList out;
  for (const QVariant& e : v->toList()) {
    if (e.typeId() != QMetaType::QString) return std::nullopt;
    out.push_back(e.toString());
  }
  return out;
}

// ---- Writes ----

void UserDefaults::setBool(const QString& key, bool value) { setObject(key, QVariant(value)); }

void UserDefaults::setInteger(const QString& key, int64_t value) {
  setObject(key, QVariant(qlonglong(value)));
}

void UserDefaults::setDouble(const QString& key, double value) { setObject(key, QVariant(value)); }

void UserDefaults::setString(const QString& key, const QString& value) {
  setObject(key, QVariant(value));
}

void UserDefaults::setStringArray(const QString& key, const QStringList& value) {
  setObject(key, QVariant(value));
}

void UserDefaults::setObject(const QString& key, const QVariant& value) {
  if (key.isEmpty()) return;
  // Stored in the form a later read of the file gives back, so this
  // process and the next one see the same kinds.
  auto json = toJson(value);
  std::optional<QVariant> stored = json ? fromJson(*json) : std::nullopt;
  if (!stored) {
    Log::app().error("preference not stored (unsupported value): " + key.toStdString());
    return;
  }
  QMutexLocker lock(&mutex_);
  QDir().mkpath(QFileInfo(filePath_).absolutePath());
  QSettings settings(filePath_, fileFormat());
  settings.setValue(escapeKey(key), *stored);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    Log::app().error("preferences could not be written: " + filePath_.toStdString());
  }
}

void UserDefaults::removeObject(const QString& key) {
  if (key.isEmpty()) return;
  QMutexLocker lock(&mutex_);
  QSettings settings(filePath_, fileFormat());
  settings.remove(escapeKey(key));
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    Log::app().error("preferences could not be written: " + filePath_.toStdString());
  }
}

}  // namespace tremvalo
