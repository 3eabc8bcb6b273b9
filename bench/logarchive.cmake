# The log archive: the import against plain SQLite, and a text search over
# a million archived messages against a bare FTS5 table (include from
# bench/CMakeLists.txt).
foreach(name import_bench archive_search_bench)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE logarchive)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${name} PRIVATE DOMINOSRV="$<TARGET_FILE:dominosrv>")
  add_dependencies(${name} dominosrv dominoobjects)
  prl_warnings(${name})
endforeach()
