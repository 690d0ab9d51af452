# Run by ctest while it lists the tests, after a program's stress copies:
#   KF_STEP_PROGRAM  the test program
#   KF_STEP_FILE     what its unit run noted (testkit/step_record.cpp): lines
#                    "1 name" (the case took a collection step of the pool or
#                    ran a program of its own) or "0 name" (neither); a 1
#                    anywhere wins
#   KF_STEP_TESTS    the stress copies' names ("stress." and the case's)
# A stress copy whose case was noted with 0 only, in a note newer than the
# program, gets the label "unstepped" too, and the test run's stress phase
# leaves it out: the switch it runs under acts only at collection steps, so
# it would repeat the unit run. A
# note older than the program is thrown away; a case without a note keeps
# its stress copy.
if(NOT EXISTS "${KF_STEP_FILE}")
  return()
endif()
if(NOT "${KF_STEP_FILE}" IS_NEWER_THAN "${KF_STEP_PROGRAM}")
  file(REMOVE "${KF_STEP_FILE}")
  return()
endif()
file(STRINGS "${KF_STEP_FILE}" kf_step_lines)
foreach(kf_step_line IN LISTS kf_step_lines)
  if(kf_step_line MATCHES "^([01]) (.+)$")
    if(CMAKE_MATCH_1 STREQUAL "1")
      set("kf_step_used_${CMAKE_MATCH_2}" 1)
    else()
      set("kf_step_idle_${CMAKE_MATCH_2}" 1)
    endif()
  endif()
endforeach()
foreach(kf_step_test IN LISTS KF_STEP_TESTS)
  string(REGEX REPLACE "^stress\\." "" kf_step_case "${kf_step_test}")
  if(DEFINED "kf_step_idle_${kf_step_case}" AND NOT DEFINED "kf_step_used_${kf_step_case}")
    set_tests_properties("${kf_step_test}" PROPERTIES LABELS "stress;unstepped")
  endif()
endforeach()
