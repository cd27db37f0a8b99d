# Libraries of the program's shell (loopback HTTP, native window), linked into nerovix_app_core.
# httplib is public so that tests and benchmarks compile its header with the same definitions as
# the library was built with; the window's GTK/WebKit headers stay inside app/src/shell.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
target_link_libraries(nerovix_app_core PUBLIC PkgConfig::HTTPLIB PRIVATE PkgConfig::WEBKIT)
