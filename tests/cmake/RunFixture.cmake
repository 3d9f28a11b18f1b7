# Configures the module-order fixture for one case and checks how the configure step ends.
#   cmake -DCASE=... -DFIXTURE=... -DHELPERS=... -DWORK=... -DGENERATOR=... -P RunFixture.cmake
cmake_minimum_required(VERSION 3.25)
set(after_text "comes after it in the module order")
set(undeclared_text "which it does not declare in lintara_module\\(MAY_LINK \\.\\.\\.\\)")
if(CASE STREQUAL "right_way" OR CASE STREQUAL "hidden_header")
    set(expected "")
elseif(CASE STREQUAL "helper_wrong_way")
    set(expected "Module order broken:.*low \\(target low_lib\\) links high \\(target high_lib\\), which ${after_text}")
elseif(CASE STREQUAL "plain_wrong_way")
    set(expected "Module order broken:.*low \\(target low_tool\\) links high \\(target high_lib\\), which ${after_text}")
elseif(CASE STREQUAL "undeclared")
    set(expected "Module order broken:.*high \\(target high_lib\\) links low \\(target low_lib\\), ${undeclared_text}")
elseif(CASE STREQUAL "declares_later")
    set(expected "Module order: low may not link high, which is listed after it")
else()
    message(FATAL_ERROR "unknown case ${CASE}")
endif()

file(REMOVE_RECURSE ${WORK})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -G ${GENERATOR}
        -DLINTARA_HELPERS=${HELPERS} -DFIXTURE_CASE=${CASE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
# CMake wraps long messages; compare the text with its line breaks as spaces.
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
if(expected STREQUAL "")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${CASE}: the configure step failed, but every link goes down the order:\n${output}")
    endif()
else()
    if(result EQUAL 0)
        message(FATAL_ERROR "${CASE}: the configure step succeeded despite a wrong-way link:\n${output}")
    endif()
    if(NOT flat MATCHES "${expected}")
        message(FATAL_ERROR "${CASE}: the configure step failed without the order's message:\n${output}")
    endif()
endif()
# Each module's include root shows its own headers and those of what it links: the right-way
# project builds, and a module that includes a header of a module it does not link does not.
if(CASE STREQUAL "right_way" OR CASE STREQUAL "hidden_header")
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(CASE STREQUAL "right_way" AND NOT result EQUAL 0)
        message(FATAL_ERROR "${CASE}: the build failed:\n${output}")
    endif()
    if(CASE STREQUAL "hidden_header" AND (result EQUAL 0 OR NOT output MATCHES "mid/Mid.h"))
        message(FATAL_ERROR "${CASE}: low saw a header of mid, which it does not link:\n${output}")
    endif()
endif()
message(STATUS "${CASE}: as expected")
