# Run after each build of a test binary (cmake -P): lists its GoogleTest tests and writes the CTest file
# that registers each as PREFIX/SUITE.TEST, run alone. A test is skipped only when the binary exits with
# 77 (every test it ran was skipped), never because of what its output holds: that output quotes what
# the program under test wrote. The properties the file `properties` sets apply to every test.
#
# Variables: binary, prefix, filter (a --gtest_filter pattern, or empty), properties, out.
set(list_args --gtest_list_tests)
if(filter)
  list(APPEND list_args --gtest_filter=${filter})
endif()
# The timeout keeps a binary that hangs from holding the build for ever; no test waits it out.
execute_process(COMMAND ${binary} ${list_args} OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${binary} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

# The listing: a suite a line ("Count/Table."), then its tests indented ("  n5_k2"), either followed by
# a comment ("  # GetParam() = ...").
set(script "include([==[${properties}]==])\n")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ].*\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    set(test "${suite}${CMAKE_MATCH_1}")
    if(NOT test MATCHES "DISABLED_")
      string(APPEND script "add_test([==[${prefix}${test}]==] [==[${binary}]==] [==[--gtest_filter=${test}]==])\n"
             "set_tests_properties([==[${prefix}${test}]==] PROPERTIES SKIP_RETURN_CODE 77 \${properties})\n")
    endif()
  endif()
endforeach()
file(WRITE "${out}" "${script}")
