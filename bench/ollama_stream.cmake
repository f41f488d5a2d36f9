# The event loop's longest hold while Ollama's road reads hostile replies.
if(TARGET tremvalo_services_agent)
  find_package(Qt6 REQUIRED COMPONENTS Network Test)
  tremvalo_bench(NAME bench_ollama_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/OllamaStreamBench.cpp
    DEPS tremvalo_services_agent Qt6::Core Qt6::Network Qt6::Test)
  target_include_directories(bench_ollama_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
