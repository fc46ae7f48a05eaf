# Regression cases of hostile input, registered in one place for every program: each file
# <folder>/tests/fixtures/findings/<name>/<case>.case names the program it runs (see
# testsupport/run_finding.py for the format), and becomes the test findings.<name> (or
# findings.<name>.<case> when the folder holds several cases). They are meant for the sanitizer build;
# the plain build runs them too (a crash, a hang or a changed read-only file shows there as well).
file(GLOB zelm_finding_cases CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/*/tests/fixtures/findings/*/*.case
     ${PROJECT_SOURCE_DIR}/*/*/tests/fixtures/findings/*/*.case)
foreach(case_file IN LISTS zelm_finding_cases)
  file(STRINGS ${case_file} program_line REGEX "^program:")
  string(REGEX REPLACE "^program:[ \t]*([A-Za-z0-9_]+).*$" "\\1" program "${program_line}")
  get_filename_component(case_dir ${case_file} DIRECTORY)
  get_filename_component(case_folder ${case_dir} NAME)
  get_filename_component(case_stem ${case_file} NAME_WE)
  set(test_name findings.${case_folder})
  if(NOT case_stem STREQUAL "case")
    set(test_name ${test_name}.${case_stem})
  endif()
  if(NOT TARGET ${program})
    message(FATAL_ERROR "${case_file}: no program target '${program}'")
  endif()
  add_test(NAME ${test_name}
           COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/testsupport/run_finding.py
                   --exe $<TARGET_FILE:${program}> --top ${PROJECT_SOURCE_DIR} ${case_file})
  set_tests_properties(${test_name} PROPERTIES LABELS findings TIMEOUT 120)
endforeach()
