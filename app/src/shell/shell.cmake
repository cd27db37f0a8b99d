# Libraries of the program's shell (loopback HTTP, native window).
# httplib is public so that tests and benchmarks compile its header with the same definitions as
# the library was built with.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(nerovix_app_core PUBLIC PkgConfig::HTTPLIB PRIVATE ${CMAKE_DL_LIBS})

# The native window is a module of its own (GTK 3 + WebKitGTK), opened at run time by the window
# mode only (shell/window_layer.h): commands, --headless and --browser start without the toolkit.
# It is written beside the program, where the loader looks first.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_library(nerovix_window MODULE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/window_gtk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/drop_paths.cpp)
set_target_properties(nerovix_window PROPERTIES
  OUTPUT_NAME nerovix-window
  PREFIX lib
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(nerovix_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
# Only headers of the rest: the module calls into the program through WindowHost alone.
target_include_directories(nerovix_window PRIVATE ${CMAKE_SOURCE_DIR}/kelvora-core)
target_link_libraries(nerovix_window PRIVATE PkgConfig::WEBKIT nlohmann_json::nlohmann_json nerovix_warnings)
target_compile_definitions(nerovix_app_core PRIVATE NEROVIX_WINDOW_LAYER_PATH="$<TARGET_FILE:nerovix_window>")
