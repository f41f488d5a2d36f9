/*
 * Holds the fixed table of layout looks and the table that turns slot ids into display names. Both
 * are function-local statics, built on first use and shared by later calls, so references into the
 * list from all stay valid while the program runs.
 */
#include "views/media/templates/LayoutTemplate.h"

#include <map>

namespace tremvalo {

const std::vector<LayoutTemplate>& LayoutTemplate::all() {
  // The order here is the order of the gallery's cells, and the gallery matches its selection by
  // id, so ids must stay unique. Where a look has variants, the first repeats its default layout.
  static const std::vector<LayoutTemplate> templates = {
      {"talking-head", "Говоряща голова", "Одне відео на весь кадр — класика запису на камеру.", VideoLayout::full, {}},
      {"screen-speaker",
       "Екран + спікер",
       "Екран чи демо на весь кадр, спікер у кутку. Кут можна змінити.",
       VideoLayout::pipBottomRight,
       {{VideoLayout::pipBottomRight, "Кут: знизу праворуч"},
        {VideoLayout::pipBottomLeft, "Кут: знизу ліворуч"},
        {VideoLayout::pipTopRight, "Кут: зверху праворуч"},
        {VideoLayout::pipTopLeft, "Кут: зверху ліворуч"}}},
      {"side-by-side", "Двоє поруч", "Два відео пліч-о-пліч — інтерв'ю, дует, «до/після».", VideoLayout::sideBySide, {}},
      {"top-bottom", "Зверху / знизу", "Два відео одне над одним — реакція + контент.", VideoLayout::topBottom, {}},
      {"main-sidebar", "Головне + колонка", "Основне відео 70% і вертикальна колонка збоку.", VideoLayout::mainSidebar,
       {}},
      {"grid-2x2", "Сітка 2×2", "Чотири відео рівними вікнами — панель учасників.", VideoLayout::grid2x2, {}},
      {"three-up", "Три вікна", "Три вертикальні вікна в ряд — трійка спікерів.", VideoLayout::threeUp, {}},
  };
  return templates;
}

std::string LayoutTemplate::slotName(const std::string& slotId) {
  static const std::map<std::string, std::string> names = {
      {"main", "Головне"},          {"inset", "Спікер (кут)"},      {"left", "Ліве"},
      {"right", "Праве"},           {"center", "Центральне"},       {"top", "Верхнє"},
      {"bottom", "Нижнє"},          {"sidebar", "Колонка"},         {"top_left", "Зверху ліворуч"},
      {"top_right", "Зверху праворуч"}, {"bottom_left", "Знизу ліворуч"}, {"bottom_right", "Знизу праворуч"},
  };
  // A lookup with find adds nothing to the table, and an id without a name is shown as it is, so a
  // new slot still gets a label.
  auto it = names.find(slotId);
  return it == names.end() ? slotId : it->second;
}

}  // namespace tremvalo
