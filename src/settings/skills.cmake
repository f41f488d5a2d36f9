# The skills page of the settings window and the model it draws; the
# settings window places SkillsPane in its skills slot.
tremvalo_library(NAME tremvalo_settings_skills
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SkillsPaneModel.cpp ${CMAKE_CURRENT_LIST_DIR}/SkillsPane.cpp
  DEPS tremvalo_agent_skills tremvalo_ui tremvalo_platform_notify tremvalo_platform_defaults Qt6::Widgets)
