#pragma once
// "3 дні тому", "через 2 години": a date relative to now in whole units of
// the largest size that fits, Ukrainian, units written in full.
#include <QDateTime>
#include <QString>

namespace tremvalo {

QString relativeDateText(const QDateTime& date, const QDateTime& now);

}  // namespace tremvalo
