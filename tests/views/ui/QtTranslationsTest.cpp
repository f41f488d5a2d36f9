#include "views/ui/QtTranslations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>

using namespace tremvalo;

// Qt's own buttons and dialogs speak the interface's language.
TEST(QtTranslations, QtsOwnButtonsReadInUkrainian) {
  ASSERT_TRUE(qt_translations::install()) << "Qt's Ukrainian catalogue (qt6-translations-l10n) is missing";
  QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), QString::fromUtf8("Скасувати"));
  EXPECT_EQ(box.button(QDialogButtonBox::Save)->text().remove('&'), QString::fromUtf8("Зберегти"));
  // The network errors that end the program's own messages.
  EXPECT_EQ(QCoreApplication::translate("QAbstractSocket", "Connection refused"), QString::fromUtf8("У з'єднанні відмовлено"));
}
