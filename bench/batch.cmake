# batch.json of a 2,000-item job, and a layout-only job on a real session.
if(TARGET tremvalo_services_batch)
  tremvalo_bench(NAME bench_batch SOURCES ${CMAKE_CURRENT_LIST_DIR}/BatchBench.cpp
    DEPS tremvalo_services_batch tremvalo_session_editor Qt6::Widgets)
endif()
# export_project against ExportService, and the voice-over client against curl.
if(TARGET tremvalo_services_agent_tools)
  tremvalo_bench(NAME bench_cloud_export SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudExportBench.cpp
    DEPS tremvalo_services_agent_tools tremvalo_services_batch tremvalo_session_editor Qt6::Widgets)
endif()
