/*
 * Keeps one store behind slot(), created on first use; setShared() destroys the old one, so
 * references from shared() then dangle.
 */
#include "agent/skills/SkillStore.h"

namespace tremvalo {

namespace {
std::unique_ptr<SkillStore>& slot() {
  static std::unique_ptr<SkillStore> instance;
  return instance;
}
}  // namespace

SkillStore& SkillStore::shared() {
  auto& s = slot();
  if (!s) s = std::make_unique<SkillStore>();
  return *s;
}

void SkillStore::setShared(std::unique_ptr<SkillStore> store) { slot() = std::move(store); }

}  // namespace tremvalo
