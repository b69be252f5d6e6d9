# qv_pytest_cases(PREFIX FILE OUT_VAR ARG...): one ctest test per case that
# pytest collects from FILE (a test function, or a class of tests), named
# PREFIX.CASE without its test_ or Test, and run with ARG... (the programs
# under test), so that the cases run side by side and each fails
# on its own. The names go to OUT_VAR. The collection runs when CMake
# configures, and again whenever FILE or the shared fixtures change.
set(QV_PYTHON /usr/bin/python3)
set(QV_PYTEST_PLUGINS ${CMAKE_CURRENT_LIST_DIR}/../tests)

function(qv_pytest_cases prefix file out_var)
  get_filename_component(dir ${file} DIRECTORY)
  # The cases as pytest itself lists them (tests/collect_cases.py), not
  # read from its printed text.
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/pytest-cases/${prefix}.txt)
  file(REMOVE ${list_file})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/pytest-cases)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=${QV_PYTEST_PLUGINS}
            ${QV_PYTHON} -m pytest -p no:cacheprovider -p collect_cases --collect-only -q
            --qv-cases=${list_file} ${file}
    WORKING_DIRECTORY ${dir}
    OUTPUT_VARIABLE collected ERROR_VARIABLE collected RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${list_file})
    message(FATAL_ERROR "pytest cannot collect the cases of ${file}; is python3-pytest installed? "
                        "(bash scripts/test.sh installs it)\n${collected}")
  endif()
  file(STRINGS ${list_file} cases)
  if(NOT cases)
    message(FATAL_ERROR "pytest collects no case from ${file}")
  endif()
  list(REMOVE_DUPLICATES cases)
  set(names)
  foreach(case ${cases})
    string(REGEX REPLACE "^(test_|Test)" "" name ${case})
    add_test(NAME ${prefix}.${name}
      COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1
              ${QV_PYTHON} -m pytest -p no:cacheprovider -q -rs ${file}::${case} ${ARGN}
      WORKING_DIRECTORY ${dir})
    # A case pytest skips (a mount refused here) is reported skipped.
    set_tests_properties(${prefix}.${name} PROPERTIES SKIP_REGULAR_EXPRESSION "[0-9]+ skipped")
    list(APPEND names ${prefix}.${name})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file} ${dir}/conftest.py
               ${QV_PYTEST_PLUGINS}/collect_cases.py)
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
