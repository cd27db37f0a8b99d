# Libraries of the update service (HTTPS download, minisign signatures), linked into nerovix_app_core.
# Their headers stay inside app/src/update. libcurl is opened at run time, by the first update
# request (https_fetch.cpp), so only its headers are needed here.
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_include_directories(nerovix_app_core PRIVATE ${CURL_INCLUDE_DIRS})
target_link_libraries(nerovix_app_core PRIVATE PkgConfig::SODIUM ${CMAKE_DL_LIBS})
