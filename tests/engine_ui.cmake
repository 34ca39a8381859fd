# Engine tests: archives and the packer (unit), windows and the page bridge in real windows (UI).
add_packed_archive(ltq_engine_test_pages engine_test_pages ${CMAKE_CURRENT_LIST_DIR}/engine/pages)

add_unit_test(engine_archive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/archive_test.cpp
  LIBS ltq_engine_test_pages)

add_ui_test(engine_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/window_test.cpp
  LIBS ltq_engine_test_driver ltq_engine_test_pages Threads::Threads)

# Windows under a real window manager, on a screen of their own (Xvfb and openbox started by the
# test itself, so that the other UI tests keep their bare display).
pkg_check_modules(LTQ_X11_TEST REQUIRED IMPORTED_TARGET x11 xtst)
add_ui_test(engine_window_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/window_manager_test.cpp
  LIBS ltq_engine_test_driver ltq_engine_test_pages PkgConfig::LTQ_X11_TEST Threads::Threads)
