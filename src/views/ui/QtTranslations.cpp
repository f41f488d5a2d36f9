#include "views/ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tremvalo::qt_translations {

bool install() {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool base = false;
  for (const char* catalogue : {"qtbase_uk", "qtmultimedia_uk"}) {
    // Owned by the application: translators stay installed for its life.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QString::fromLatin1(catalogue), folder)) {
      delete translator;
      continue;
    }
    QCoreApplication::installTranslator(translator);
    if (QLatin1String(catalogue) == QLatin1String("qtbase_uk")) base = true;
  }
  return base;
}

}  // namespace tremvalo::qt_translations
