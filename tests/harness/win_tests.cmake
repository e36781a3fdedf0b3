# Read by ctest (TEST_INCLUDE_FILES): one test per GoogleTest case of each
# Windows test program, listed under Wine with --gtest_list_tests. The lists
# are kept beside the build and made again only when a program is newer, so
# that `ctest -N` stays quick. Set by the generated file that includes this:
# TV_WINE, TV_WINE_STATE, TV_WIN_BIN, TV_WIN_AREAS, TV_WIN_PARALLEL_AREAS,
# TV_WIN_LISTS, TV_WIN_CASE_TIMEOUT, TV_TEST_ENV, TV_CMAKE.

# The cases of `exe` as Suite.Case, or nothing when the listing failed; its
# output goes to `log` either way.
function(tv_list_cases exe log out_var)
  execute_process(
    COMMAND ${TV_CMAKE} -E env ${TV_TEST_ENV} ${TV_WINE} run ${TV_WINE_STATE} ${exe}
      --gtest_list_tests
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
  file(WRITE ${log} "${exe} --gtest_list_tests: ${rc}\n${output}${errors}")
  set(cases "")
  if(rc EQUAL 0)
    # Comments carry parameter values (any text): drop them and the characters
    # that CMake lists treat specially before splitting into lines.
    string(REGEX REPLACE " *#[^\n]*" "" output "${output}")
    string(REGEX REPLACE "[][;\r]" "" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(suite "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
        set(suite ${CMAKE_MATCH_1})
      elseif(suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)$")
        list(APPEND cases ${suite}.${CMAKE_MATCH_1})
      else()
        # Lines around the list (gtest_main's greeting) belong to no case.
        set(suite "")
      endif()
    endforeach()
  endif()
  if(NOT cases)
    file(APPEND ${log} "no case listed\n")
  endif()
  set(${out_var} ${cases} PARENT_SCOPE)
endfunction()

# A test that fails with the text of `log`.
function(tv_add_failing name log)
  add_test(${name} sh -c "cat \"$1\"; exit 1" sh ${log})
endfunction()

set(tv_own_session OFF)
foreach(area IN LISTS TV_WIN_AREAS)
  set(exe ${TV_WIN_BIN}/win_${area}.exe)
  set(list_file ${TV_WIN_LISTS}/win_${area}.txt)
  set(log ${TV_WIN_LISTS}/win_${area}.log)
  if(NOT EXISTS ${exe})
    file(WRITE ${log} "${exe} is not built\n")
    tv_add_failing(win_${area}_NOT_BUILT ${log})
    continue()
  endif()
  if(NOT EXISTS ${list_file} OR ${exe} IS_NEWER_THAN ${list_file})
    # Listing needs a Wine session; one started here is stopped below, since
    # ctest -N runs no wine_stop.
    if(NOT tv_own_session AND NOT EXISTS ${TV_WINE_STATE}/env)
      execute_process(COMMAND ${TV_WINE} start ${TV_WINE_STATE})
      set(tv_own_session ON)
    endif()
    file(REMOVE ${list_file})
    tv_list_cases(${exe} ${log} cases)
    if(cases)
      list(JOIN cases "\n" text)
      file(WRITE ${list_file} "${text}\n")
    endif()
  endif()
  if(NOT EXISTS ${list_file})
    tv_add_failing(win_${area}_NOT_LISTED ${log})
    continue()
  endif()
  file(STRINGS ${list_file} cases)
  # ctest reads this with the old policies: no IN_LIST.
  list(FIND TV_WIN_PARALLEL_AREAS ${area} at)
  set(serial OFF)
  if(at EQUAL -1)
    set(serial ON)
  endif()
  foreach(case IN LISTS cases)
    set(name win_${area}.${case})
    add_test(${name} ${TV_WINE} run ${TV_WINE_STATE} ${exe} --gtest_filter=${case})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
      TIMEOUT ${TV_WIN_CASE_TIMEOUT} ENVIRONMENT "${TV_TEST_ENV}")
    if(serial)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK win_${area})
    endif()
    if(case MATCHES "(^|[./])DISABLED_")
      set_tests_properties(${name} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
endforeach()
if(tv_own_session)
  execute_process(COMMAND ${TV_WINE} stop ${TV_WINE_STATE})
endif()
