# GBK <-> UTF-8 for the stored formats that hold GBK text.
add_library(ltq_code_pages STATIC ${CMAKE_CURRENT_LIST_DIR}/code_pages.cpp)
target_include_directories(ltq_code_pages PUBLIC ${PROJECT_SOURCE_DIR})

pkg_check_modules(LTQ_SHELL_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(LTQ_SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)

# Folder listings and path questions.
add_library(ltq_paths STATIC
  ${CMAKE_CURRENT_LIST_DIR}/listing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paths.cpp)
target_include_directories(ltq_paths PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_paths PRIVATE PkgConfig::LTQ_SHELL_GIO)

# Starting programs without a shell (as the user who asked, under root rights), and the
# read-only registry store.
add_library(ltq_processes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/invoking_user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_store.cpp)
target_include_directories(ltq_processes PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_processes PUBLIC Threads::Threads)

# The desktop's file manager.
add_library(ltq_shell STATIC ${CMAKE_CURRENT_LIST_DIR}/shell.cpp)
target_include_directories(ltq_shell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_shell PUBLIC ltq_paths ltq_processes PRIVATE PkgConfig::LTQ_SHELL_GIO)

# File and folder choosers, message box.
add_library(ltq_dialogs STATIC ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp)
target_include_directories(ltq_dialogs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_dialogs PUBLIC ltq_paths PRIVATE PkgConfig::LTQ_SHELL_GTK)
