# Libraries of the update service (HTTPS download, minisign signatures), linked into nerovix_app_core.
# Their headers stay inside app/src/update.
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(nerovix_app_core PRIVATE CURL::libcurl PkgConfig::SODIUM)
