# The skills page of the settings window and the model it draws; the
# settings window places SkillsPane in its skills slot.
tremvalo_library(NAME tremvalo_views_settings_skills
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SkillsPaneModel.cpp ${CMAKE_CURRENT_LIST_DIR}/SkillsPane.cpp
  DEPS tremvalo_services_agent_skills tremvalo_views_ui tremvalo_core_platform_notify tremvalo_core_platform_defaults Qt6::Widgets)
