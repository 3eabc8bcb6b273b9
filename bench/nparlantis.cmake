# The server task at rest against a task that only waits on its queue
# (include from bench/CMakeLists.txt).
add_executable(nparlantis_bench ${CMAKE_CURRENT_LIST_DIR}/nparlantis_bench.cpp)
target_link_libraries(nparlantis_bench PRIVATE notesapi testsupport)
set_target_properties(nparlantis_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(nparlantis_bench PRIVATE NOTES_PROBE="$<TARGET_FILE:notes_probe>")
add_dependencies(nparlantis_bench nparlantis dominosrv dominoobjects notes_probe)
prl_warnings(nparlantis_bench)
