#include "views/home/RelativeDate.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace tremvalo {

namespace {

struct Unit {
  int64_t seconds;
  std::array<const char*, 3> forms;  // one, few, many
};

constexpr int64_t kDay = 86400;
constexpr std::array<Unit, 7> kUnits = {{
    {365 * kDay, {"рік", "роки", "років"}},
    {30 * kDay, {"місяць", "місяці", "місяців"}},
    {7 * kDay, {"тиждень", "тижні", "тижнів"}},
    {kDay, {"день", "дні", "днів"}},
    {3600, {"годину", "години", "годин"}},
    {60, {"хвилину", "хвилини", "хвилин"}},
    {1, {"секунду", "секунди", "секунд"}},
}};

const char* pluralForm(const Unit& unit, int64_t n) {
  const int64_t tens = n % 100;
  const int64_t ones = n % 10;
  if (ones == 1 && tens != 11) return unit.forms[0];
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return unit.forms[1];
  return unit.forms[2];
}

}  // namespace

QString relativeDateText(const QDateTime& date, const QDateTime& now) {
  const int64_t delta = date.secsTo(now);  // positive: in the past
  const int64_t span = std::llabs(delta);
  const Unit* chosen = &kUnits.back();
  for (const Unit& unit : kUnits)
    if (span >= unit.seconds) {
      chosen = &unit;
      break;
    }
  const int64_t count = span / chosen->seconds;
  const QString amount = QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(pluralForm(*chosen, count)));
  return delta >= 0 ? amount + QStringLiteral(" тому") : QStringLiteral("через ") + amount;
}

}  // namespace tremvalo
