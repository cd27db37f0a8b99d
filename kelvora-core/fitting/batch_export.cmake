# Included from fitting/CMakeLists.txt: the EIS result exports (workbook and delimited text), which
# need no fitting code and build as their own library, and their tests.
add_library(kv_fitting_export STATIC
  export.cpp
  export_delimited.cpp
)
target_include_directories(kv_fitting_export PUBLIC ${CMAKE_SOURCE_DIR}/kelvora-core)
target_link_libraries(kv_fitting_export PUBLIC kv_lib kv_circuits kv_drt kv_eis_import PRIVATE nerovix_warnings)
target_link_libraries(kelvora-core INTERFACE kv_fitting_export)

nerovix_add_test(kv_fitting_export_tests
  SOURCES tests/export_test.cpp tests/export_delimited_test.cpp
  LIBS kv_fitting_export kv_testing)

# Batch fitting runs the fit pipeline, so it is part of kv_fitting itself.
target_sources(kv_fitting PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/batch.cpp)
target_link_libraries(kv_fitting PUBLIC kv_fitting_export)

nerovix_add_test(kv_fitting_batch_tests
  SOURCES tests/batch_test.cpp tests/auto_select_test.cpp
  LIBS kv_fitting)
