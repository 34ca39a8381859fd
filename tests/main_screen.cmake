# The main screen documents in the real window, over the packed main screen archive.
add_ui_test(main_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_screen/main_screen_test.cpp
  LIBS ltq_main_frame ltq_launchers ltq_engine_test_driver)
# The main screen from the keyboard, through real key events.
add_ui_test(main_screen_keyboard_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_screen/keyboard_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)
# The main screen read under the C locale: names, columns, buttons at the smallest size, dates.
add_ui_test(main_screen_readable_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_screen/readable_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)
set_property(TEST main_screen_readable_test APPEND PROPERTY ENVIRONMENT "LANG=C" "LC_ALL=C")
# The main screen at the smallest size its window takes.
add_ui_test(main_screen_window_size_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_screen/window_size_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)
