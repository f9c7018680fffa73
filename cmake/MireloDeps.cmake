# Every third-party library the programs use, found once for the whole build.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)

# Standalone Asio is header-only; it runs the desktop program's tasks, timers and sockets.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(mirelo_asio INTERFACE)
target_include_directories(mirelo_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(mirelo_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(mirelo_asio INTERFACE Threads::Threads)

if(MIRELO_BUILD_DESKTOP)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
endif()
