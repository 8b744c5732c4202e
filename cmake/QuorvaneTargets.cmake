# The three kinds of target, one function each; every folder's CMakeLists.txt is a call or
# two of these. Included by the top CMakeLists.txt and by the fuzz build, which builds some
# of the rooms on its own.
include_guard(GLOBAL)
include(GNUInstallDirs)

# A room's library: every .cpp of the folder and its subfolders except main.cpp and the rooms
# of their own below it (a subfolder with its own CMakeLists.txt), linked against the rooms it
# stands on. A folder without sources makes nothing.
function(quorvane_room_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB_RECURSE inner_rooms CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(inner ${inner_rooms})
    get_filename_component(inner_dir ${inner} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${inner_dir}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# A program: the folder's main.cpp linked against the given libraries, installed with the
# others (under INSTALL_NAME when given), with QUORVANE_PROGRAM_LINK_ITEMS when set. WHOLE links
# it static-pie where the toolchain can, with a dynamically linked twin for the tests in
# QUORVANE_TEST_BIN_DIR; any other program is linked there under its name. A folder without
# main.cpp makes nothing.
function(quorvane_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WHOLE" "INSTALL_NAME" "")
  set(libraries ${arg_UNPARSED_ARGUMENTS})
  list(GET libraries 0 first_library)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp OR NOT TARGET ${first_library})
    return()
  endif()
  if(arg_WHOLE AND QUORVANE_HAVE_STATIC_PIE)
    add_library(${name}_main OBJECT main.cpp)
    target_link_libraries(${name}_main PRIVATE ${libraries})
    add_executable(${name} $<TARGET_OBJECTS:${name}_main>)
    # The driver links the C library shared again when told to link its own runtimes statically.
    get_target_property(options ${name} LINK_OPTIONS)
    list(REMOVE_ITEM options -static-libstdc++ -static-libgcc)
    set_target_properties(${name} PROPERTIES LINK_OPTIONS "${options};-static-pie;-Wl,--gc-sections")
    add_executable(${name}_for_tests $<TARGET_OBJECTS:${name}_main>)
    set_target_properties(${name}_for_tests PROPERTIES OUTPUT_NAME ${name}
                          RUNTIME_OUTPUT_DIRECTORY ${QUORVANE_TEST_BIN_DIR})
    target_link_libraries(${name}_for_tests PRIVATE ${libraries} ${QUORVANE_PROGRAM_LINK_ITEMS})
  else()
    add_executable(${name} main.cpp)
    if(QUORVANE_TEST_BIN_DIR)
      file(CREATE_LINK ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name} ${QUORVANE_TEST_BIN_DIR}/${name}
           SYMBOLIC)
    endif()
  endif()
  target_link_libraries(${name} PRIVATE ${libraries} ${QUORVANE_PROGRAM_LINK_ITEMS})
  if(arg_INSTALL_NAME)
    install(PROGRAMS $<TARGET_FILE:${name}> DESTINATION ${CMAKE_INSTALL_BINDIR}
            RENAME ${arg_INSTALL_NAME})
    # A renamed file is no target to install, so a stripped install (the package's) strips it
    # here.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${arg_INSTALL_NAME}\")
    endif()")
  else()
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# A test program: SOURCES with the test support, GoogleTest and LINKS; its tests are found
# when they run and carry LABEL. PROGRAMS are the built programs it runs, built first.
function(quorvane_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL" "SOURCES;LINKS;PROGRAMS")
  if(NOT arg_SOURCES)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINKS} test_support GTest::gtest GTest::gtest_main
                        GTest::gmock)
  foreach(program ${arg_PROGRAMS})
    foreach(target ${program} ${program}_for_tests)
      if(TARGET ${target})
        add_dependencies(${name} ${target})
      endif()
    endforeach()
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${arg_LABEL})
endfunction()
