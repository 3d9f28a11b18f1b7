# Helpers that keep every module's CMakeLists.txt to a few lines, and the module order.
#
# A module is one folder named in LINTARA_MODULES (the top CMakeLists.txt), in dependency
# order. Its CMakeLists.txt starts with
#
#   lintara_module(MAY_LINK <module> ...)
#
# naming the modules its targets may link, each listed before it. Then, in any order:
#
#   lintara_library(<target> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])   a static library
#   lintara_headers(<target> [PUBLIC_DEPS ...])                          a header-only library
#   lintara_program(<target> SOURCES ... [DEPS ...])                     a program
#
# and for the suites and benchmarks (which may link any module):
#
#   lintara_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [ONE_PROCESS])
#   lintara_bench(<target> SOURCES ... [DEPS ...])
#
# Each module has its own include root: a folder in the build tree that holds only a link to
# the module's source folder under its full path, so code still includes
# "common/packets/KStrPacker.h", but a target sees the headers of its own module and of the
# modules it links, nothing else. lintara_check_module_order(), called once at the end of the
# top CMakeLists.txt, looks at every target's links, however they were made (through these
# helpers or a plain target_link_libraries), and stops the configure step when a module links
# one listed after it or one it did not declare.

set(LINTARA_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# The module that a source folder belongs to: the longest module path that is the folder or
# one of its parents; empty outside every module (tests, benches).
function(lintara_module_of dir out)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    set(found "")
    foreach(module IN LISTS LINTARA_MODULES)
        string(LENGTH "${module}" len)
        string(LENGTH "${found}" foundLen)
        if((rel STREQUAL module OR rel MATCHES "^${module}/") AND len GREATER foundLen)
            set(found ${module})
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The include root of a folder under the source tree (a module, or tests/): made on first use.
# A module that holds other modules (kserver holds kserver/checker) gets a link per entry
# instead, leaving the inner modules out.
function(lintara_include_root folder out)
    string(REPLACE "/" "_" id "${folder}")
    set(root ${LINTARA_INCLUDE_ROOTS}/${id})
    set(link ${root}/${folder})
    set(source ${PROJECT_SOURCE_DIR}/${folder})
    set(inner "")
    foreach(module IN LISTS LINTARA_MODULES)
        if(module MATCHES "^${folder}/")
            list(APPEND inner ${module})
        endif()
    endforeach()
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT inner)
        if(NOT IS_SYMLINK ${link})
            file(CREATE_LINK ${source} ${link} SYMBOLIC)
        endif()
    else()
        file(MAKE_DIRECTORY ${link})
        file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*)
        foreach(entry IN LISTS entries)
            if(NOT "${folder}/${entry}" IN_LIST inner AND NOT IS_SYMLINK ${link}/${entry})
                file(CREATE_LINK ${source}/${entry} ${link}/${entry} SYMBOLIC)
            endif()
        endforeach()
    endif()
    set(${out} ${root} PARENT_SCOPE)
endfunction()

# Declares the current folder a module and the modules it may link.
function(lintara_module)
    cmake_parse_arguments(ARG "" "" "MAY_LINK" ${ARGN})
    file(RELATIVE_PATH module ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    list(FIND LINTARA_MODULES "${module}" position)
    if(position LESS 0)
        message(FATAL_ERROR "Module order: ${module} is not listed in LINTARA_MODULES")
    endif()
    foreach(other IN LISTS ARG_MAY_LINK)
        list(FIND LINTARA_MODULES "${other}" otherPosition)
        if(otherPosition LESS 0)
            message(FATAL_ERROR "Module order: ${module} may link ${other}, which is not a module")
        elseif(otherPosition GREATER_EQUAL position)
            message(FATAL_ERROR "Module order: ${module} may not link ${other}, which is listed after it")
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY LINTARA_MAY_LINK_${module} "${ARG_MAY_LINK}")
    set_property(GLOBAL PROPERTY LINTARA_DECLARED_${module} TRUE)
endfunction()

# The current module's include root, for targets made without the helpers. The suites' own
# libraries (tests/support) take the suites' root.
function(lintara_module_root out)
    lintara_module_of(${CMAKE_CURRENT_SOURCE_DIR} module)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(module)
        lintara_include_root(${module} root)
    elseif(rel MATCHES "^tests/")
        lintara_include_root(tests root)
    else()
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} is in no module of LINTARA_MODULES")
    endif()
    set(${out} ${root} PARENT_SCOPE)
endfunction()

function(lintara_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
    lintara_module_root(root)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

function(lintara_headers target)
    cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS" ${ARGN})
    lintara_module_root(root)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS})
endfunction()

function(lintara_program target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    lintara_module_root(root)
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${root})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
endfunction()

# Suites include "tests/support/..." and their own folder's helpers through this root.
function(lintara_tests_root out)
    lintara_include_root(tests root)
    set(${out} ${root} PARENT_SCOPE)
endfunction()

# ONE_PROCESS: the whole suite is one CTest test in one process, for suites whose fixture is
# costly to start (a PostgreSQL cluster) and shared by all their cases.
function(lintara_test target)
    cmake_parse_arguments(ARG "ONE_PROCESS" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
    lintara_tests_root(root)
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${root})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # Tests find fixtures, pages and built programs through these two paths.
    target_compile_definitions(${target} PRIVATE
        LINTARA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LINTARA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(props TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    if(ARG_ONE_PROCESS)
        add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        set_tests_properties(${target} PROPERTIES ${props})
        return()
    endif()
    gtest_discover_tests(${target}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
endfunction()

function(lintara_bench target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Every target defined in dir and the folders below it.
function(lintara_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        lintara_targets_below(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The module of a target, from the folder that defined it; empty for imported targets and
# those outside every module.
function(lintara_target_module target out)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(dir ${target} SOURCE_DIR)
    if(imported OR NOT dir)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    lintara_module_of(${dir} module)
    set(${out} "${module}" PARENT_SCOPE)
endfunction()

# Checks every link of every target in a module against the module order: a module links
# itself, or a module it declared (lintara_module checked that those come before it). Tests
# and benches are in no module and may link any.
function(lintara_check_module_order)
    lintara_targets_below(${PROJECT_SOURCE_DIR} targets)
    set(errors "")
    foreach(module IN LISTS LINTARA_MODULES)
        get_property(declared GLOBAL PROPERTY LINTARA_DECLARED_${module})
        if(EXISTS ${PROJECT_SOURCE_DIR}/${module}/CMakeLists.txt AND NOT declared)
            list(APPEND errors "${module} does not declare what it may link (lintara_module(MAY_LINK ...))")
        endif()
    endforeach()
    foreach(target IN LISTS targets)
        lintara_target_module(${target} module)
        if(NOT module)
            continue()
        endif()
        get_property(mayLink GLOBAL PROPERTY LINTARA_MAY_LINK_${module})
        list(FIND LINTARA_MODULES "${module}" position)
        set(links "")
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(values ${target} ${property})
            if(values)
                list(APPEND links ${values})
            endif()
        endforeach()
        foreach(link IN LISTS links)
            # A static library's private links come back as $<LINK_ONLY:name>.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(NOT TARGET "${link}")
                continue()
            endif()
            get_target_property(aliased ${link} ALIASED_TARGET)
            if(aliased)
                set(link ${aliased})
            endif()
            lintara_target_module(${link} linked)
            if(NOT linked OR linked STREQUAL module OR linked IN_LIST mayLink)
                continue()
            endif()
            list(FIND LINTARA_MODULES "${linked}" linkedPosition)
            if(linkedPosition GREATER position)
                list(APPEND errors
                    "${module} (target ${target}) links ${linked} (target ${link}), which comes after it in the module order")
            else()
                list(APPEND errors
                    "${module} (target ${target}) links ${linked} (target ${link}), which it does not declare in lintara_module(MAY_LINK ...)")
            endif()
        endforeach()
    endforeach()
    if(errors)
        list(REMOVE_DUPLICATES errors)
        list(JOIN errors "\n  " text)
        message(FATAL_ERROR "Module order broken:\n  ${text}")
    endif()
endfunction()
