# The Windows form of the module target quillmere_native (included by
# src/addon/CMakeLists.txt when WIN32).
#
# The module imports the Node-API functions from "node.exe", delay-loaded, and
# delay_load_hook.cpp hands that import the process's main executable, so the
# module binds to whichever executable loaded it, whatever its name.
#
# Two toolchains:
# - MinGW-w64 (the cross build of scripts/build-windows): an import library
#   for node.exe is made with dlltool from node-api-headers' .def file, as a
#   delay-import library; MinGW's delay-load helper is in libmingwex.
#   Everything else is linked statically, so only system DLLs are imported.
# - MSVC (plain CMake or cmake-js on Windows): the same import library comes
#   from lib.exe, and /DELAYLOAD:node.exe with delayimp.lib. cmake-js's own
#   node.lib and delay-load hook source are not needed (and must not be
#   added: two hooks would clash).

target_sources(quillmere_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/delay_load_hook.cpp)

find_file(QM_NODE_API_DEF node_api.def
  PATHS ${PROJECT_SOURCE_DIR}/node_modules/node-api-headers/def
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QM_NODE_API_DEF)
  message(FATAL_ERROR "node_api.def not found: run `npm ci` (node-api-headers)")
endif()

if(MSVC)
  set(QM_NODE_IMPORT_LIB ${CMAKE_CURRENT_BINARY_DIR}/node_api.lib)
  add_custom_command(OUTPUT ${QM_NODE_IMPORT_LIB}
    COMMAND ${CMAKE_AR} /NOLOGO /DEF:${QM_NODE_API_DEF} /OUT:${QM_NODE_IMPORT_LIB} /MACHINE:X64
    DEPENDS ${QM_NODE_API_DEF}
    COMMENT "Import library for node.exe")
  add_custom_target(qm_node_import_lib DEPENDS ${QM_NODE_IMPORT_LIB})
  add_dependencies(quillmere_native qm_node_import_lib)
  target_link_libraries(quillmere_native PRIVATE ${QM_NODE_IMPORT_LIB} delayimp)
  target_link_options(quillmere_native PRIVATE /DELAYLOAD:node.exe)
else()
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool x86_64-w64-mingw32-dlltool dlltool)
  endif()
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool not found (package binutils-mingw-w64-x86-64)")
  endif()
  # dlltool names the library's symbols after its output path: a plain file
  # name keeps the build folder out of the module.
  set(QM_NODE_IMPORT_LIB ${CMAKE_CURRENT_BINARY_DIR}/node_api_delay.a)
  add_custom_command(OUTPUT ${QM_NODE_IMPORT_LIB}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${QM_NODE_API_DEF} --dllname node.exe
            --machine i386:x86-64 --output-delaylib node_api_delay.a
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${QM_NODE_API_DEF}
    COMMENT "Delay-import library for node.exe")
  add_custom_target(qm_node_import_lib DEPENDS ${QM_NODE_IMPORT_LIB})
  add_dependencies(quillmere_native qm_node_import_lib)
  target_link_libraries(quillmere_native PRIVATE ${QM_NODE_IMPORT_LIB})
  # Release modules carry no symbol table (the static C++ runtime's would
  # triple the size).
  target_link_options(quillmere_native PRIVATE -static -static-libgcc -static-libstdc++
    $<$<CONFIG:Release>:-s>)
endif()

if(CMAKE_CROSSCOMPILING)
  # The cross build puts the module at the top of its tree:
  # build/windows/quillmere-native.node.
  set_target_properties(quillmere_native PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}$<0:>"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}$<0:>")
endif()
